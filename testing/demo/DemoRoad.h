#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "FakeSigningService.h"
#include "RepoClient/CardData.h"
#include "RepoClient/RepoClient.h"
#include "testing/signingroad/SignatureRoad.h"

// A signature of the document that the demo has pkcs11-tool make, and openssl verify.
struct DemoSignature {
    const char* file;                    // the signature's file name
    std::vector<std::string> mechanism;  // pkcs11-tool's options that choose it
    bool pss;                            // RSA-PSS, whose verification takes options of its own

    // pkcs11-tool's arguments, after the module, that sign the document with the key of the id.
    std::vector<std::string> signArguments(const std::string& pkcs11Id, const std::string& document,
                                           const std::string& signature) const;
};

// RSA PKCS#1 v1.5, then RSA-PSS, both over SHA-256.
extern const std::vector<DemoSignature> demoSignatures;

// The road of a signature up to the point where applications sign, each step printed as it
// happens: 1. a stand-in for the remote signing service on loopback with one account of one RSA
// key, 2. the Corvant server configured for it, 3. the companion enrolling the account as a card,
// 4. the companion approving every signature request. Raises std::runtime_error, naming the step
// that failed and with the road's report, when a step fails.
class DemoRoad {
public:
    explicit DemoRoad(std::ostream& out);
    DemoRoad(const DemoRoad&) = delete;
    DemoRoad& operator=(const DemoRoad&) = delete;

    testsupport::SignatureRoad& road() { return *signatureRoad; }
    RepoClient& client() { return *repoClient; }
    const CardData& card() const { return enrolled; }
    const CardKey& key() const { return enrolled.keys[0]; }
    // The key's CKA_ID in hex, which programs name the key by.
    const std::string& pkcs11Id() const { return id; }

    static const std::string tokenLabel;
    static const std::string readerName;

private:
    void startService(std::ostream& out);
    void startServer(std::ostream& out);
    void enrol(std::ostream& out);
    void approve(std::ostream& out);
    [[noreturn]] void fail(const std::string& step) const;

    fake::FakeSigningService service;
    std::unique_ptr<testsupport::SignatureRoad> signatureRoad;
    std::shared_ptr<RepoClient> repoClient;
    CardData enrolled;
    std::string id;
};
