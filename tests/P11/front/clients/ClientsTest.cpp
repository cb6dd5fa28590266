// Unmodified PKCS#11 programs load the module against the whole road of a signature: the server,
// the companion tool approving every request and a stand-in for the signing service that serves
// one CA certificate. Each test has its own road, HOME and files.

#include <gtest/gtest.h>
#include <openssl/objects.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "Certificate.h"
#include "RsaKey.h"
#include "testing/signingroad/EnrolledRoad.h"
#include "testing/signingroad/KeyCheck.h"
#include "testing/signingroad/SignatureRoad.h"
#include "testing/support/TemporaryDirectory.h"

namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using testsupport::SignatureRoad;
using Bytes = std::vector<std::uint8_t>;

// Signing tests sign exactly these bytes, with no trailing newline. The same file serves for
// signing and for verifying, so both sides hash the same content.
const std::string document = "A document signed by an unmodified client.";

// Google Test builds a fresh fixture for each test, so nothing carries over between them. Members
// are destroyed in reverse order: the key check goes before the temporary directory and the road
// it was built from, and the enrolled road goes last.
class Clients : public testing::Test {
protected:
    void SetUp() override {
        const fake::RsaKey caKey(2048);
        // The CA is made up at run time and has to be in the settings before the road is
        // constructed from them. Its name, Test CA, is what the listing test later looks for.
        const fake::Certificate ca =
            fake::Certificate::issue(caKey, "Test CA", {{NID_basic_constraints, "critical,CA:TRUE"}});
        testsupport::EnrolledRoad::Settings settings;
        settings.caCertificates = json{{"revision", 1},
                                       {"certificates", json::array({{{"id", "0c0a01"},
                                                                      {"label", "Test CA"},
                                                                      {"certificateType", 2},
                                                                      {"value", ca.derBase64()}}})}};
        enrolled = std::make_unique<testsupport::EnrolledRoad>(settings);
        // Not owned: the pointer is good only while `enrolled` lives.
        road = &enrolled->road();
        key = enrolled->card().keys[0];
        documentFile = files.path() / "document.txt";
        // The stream is a temporary, so the document is flushed and closed at the end of this
        // statement, before any program opens it.
        std::ofstream(documentFile) << document;
        check = std::make_unique<testsupport::KeyCheck>(*road, key.certificate, files.path());
        // A fatal failure here makes Google Test skip the test body, so no test runs with an
        // unusable verification key.
        ASSERT_TRUE(check->ready()) << check->extraction().err;
    }

    SignatureRoad::Run run(const std::string& program, const std::vector<std::string>& arguments,
                           const std::vector<std::string>& environment = {}) {
        return road->run(program, arguments, environment);
    }

    // `openssl dgst -verify` of a PKCS #1 v1.5 signature of the document with the certificate's key.
    void expectVerified(const std::filesystem::path& signature) {
        const SignatureRoad::Run verified = check->verify(documentFile, signature, false);
        EXPECT_EQ("Verified OK\n", verified.out) << verified.err;
    }

    std::filesystem::path file(const std::string& name) const { return files.path() / name; }

    std::unique_ptr<testsupport::EnrolledRoad> enrolled;
    SignatureRoad* road = nullptr;
    CardKey key;
    const testsupport::TemporaryDirectory files;
    std::filesystem::path documentFile;
    std::unique_ptr<testsupport::KeyCheck> check;
    const std::string module = SignatureRoad::modulePath();
};

// The search resumes one character after each hit, so overlapping matches count: "aa" occurs twice
// in "aaa". An empty part would match at every position and at the end, giving the text's length
// plus one.
std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

// A file that cannot be opened yields no bytes rather than an exception, so a client that wrote
// nothing shows up as a failed comparison.
Bytes bytesIn(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The first two fields of each line.
std::vector<std::string> keyFields(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream input(text);
    for (std::string line; std::getline(input, line);) {
        std::istringstream fields(line);
        std::string type;
        std::string blob;
        // Anything after the blob, such as a key comment, is dropped, because it may differ
        // between two listings of the same key. A blank line still adds an entry, a lone space.
        fields >> type >> blob;
        lines.push_back(type + " " + blob);
    }
    return lines;
}

TEST_F(Clients, PkcsToolListsTheCardsObjectsAndReadsTheCertificate) {
    const SignatureRoad::Run listed = run(PKCS11_TOOL, {"--module", module, "-O"});
    ASSERT_TRUE(listed.succeeded()) << listed.err;
    // Two certificates are the card's own and the CA's; the CA brings no key objects, hence one
    // public and one private key below. Exact counts also catch an object listed twice.
    EXPECT_EQ(2u, occurrences(listed.out, "Certificate Object; type = X.509 cert")) << listed.out;
    EXPECT_EQ(1u, occurrences(listed.out, "Public Key Object; RSA 2048 bits")) << listed.out;
    EXPECT_EQ(1u, occurrences(listed.out, "Private Key Object; RSA")) << listed.out;
    EXPECT_EQ(1u, occurrences(listed.out, "subject:    DN: CN=Test CA")) << listed.out;

    const SignatureRoad::Run read =
        run(PKCS11_TOOL, {"--module", module, "--read-object", "--type", "cert", "--id", check->id(), "-o",
                          file("certificate.read").string()});
    ASSERT_TRUE(read.succeeded()) << read.err;
    // Compared byte for byte with the enrolled certificate, so a truncated or re-encoded value
    // fails.
    EXPECT_EQ(key.certificate, bytesIn(file("certificate.read")));
}

TEST_F(Clients, PyKcs11SignsWithSha256AndIsRefusedSha1) {
    const SignatureRoad::Run signed_ =
        run("/usr/bin/python3",
            {PYKCS11_SIGN, module, check->id(), documentFile.string(), file("py.sig").string()});
    ASSERT_TRUE(signed_.succeeded()) << signed_.out << signed_.err << road->report();
    // The entire output must match, so both the signature and the SHA-1 refusal have to be
    // reported. The signature itself is then checked by OpenSSL, independently of the module.
    EXPECT_EQ("256\nsha1 0x70\n", signed_.out);
    expectVerified(file("py.sig"));
}

TEST_F(Clients, OpenSslSignsThroughTheEngine) {
    const std::filesystem::path configuration = file("openssl.cnf");
    // With `init = 0` loading the configuration does not initialise the engine; the `-engine`
    // option below brings it into use. OPENSSL_CONF is set for that one run.
    std::ofstream(configuration) << "openssl_conf = openssl_init\n"
                                    "[openssl_init]\nengines = engine_section\n"
                                    "[engine_section]\npkcs11 = pkcs11_section\n"
                                    "[pkcs11_section]\nengine_id = pkcs11\n"
                                    "dynamic_path = " PKCS11_ENGINE
                                    "\n"
                                    "MODULE_PATH = "
                                 << module << "\ninit = 0\n";
    std::string id;
    // A PKCS#11 URI carries the id as percent-encoded bytes, so each pair of hex digits gets its
    // own percent sign: 0c0a01 becomes %0c%0a%01.
    for (std::size_t i = 0; i < check->id().size(); i += 2) id += "%" + check->id().substr(i, 2);
    const SignatureRoad::Run signed_ = run(testsupport::KeyCheck::openssl(),
                                           {"dgst", "-sha256", "-engine", "pkcs11", "-keyform", "engine",
                                            "-sign", "pkcs11:token=Tavrel%20Token;id=" + id + ";type=private",
                                            "-out", file("engine.sig").string(), documentFile.string()},
                                           {"OPENSSL_CONF=" + configuration.string()});
    ASSERT_TRUE(signed_.succeeded()) << signed_.out << signed_.err << road->report();
    expectVerified(file("engine.sig"));
}

TEST_F(Clients, SshKeygenListsTheCertificatesKey) {
    // The expected line comes from the public key file without loading the module, which makes it
    // an independent reference for the listing below.
    const SignatureRoad::Run converted =
        run(SSH_KEYGEN, {"-i", "-m", "PKCS8", "-f", check->publicKeyFile().string()});
    ASSERT_TRUE(converted.succeeded()) << converted.err;
    const std::vector<std::string> expected = keyFields(converted.out);
    ASSERT_EQ(1u, expected.size());
    // `rfind` from position 0 tests for a prefix: the reference must itself be an RSA key line
    // before it is worth looking for.
    ASSERT_EQ(0u, expected[0].rfind("ssh-rsa AAAA", 0)) << expected[0];

    const SignatureRoad::Run listed = run(SSH_KEYGEN, {"-D", module});
    ASSERT_TRUE(listed.succeeded()) << listed.err;
    const std::vector<std::string> keys = keyFields(listed.out);
    // Only membership is required, since other keys may be listed too.
    EXPECT_NE(keys.end(), std::find(keys.begin(), keys.end(), expected[0])) << listed.out;
}

TEST_F(Clients, NssListsTheCertificateAndTheKey) {
    const std::string database = "sql:" + file("nssdb").string();
    std::filesystem::create_directory(file("nssdb"));
    // The empty password and `-force` below keep the tools from stopping at a prompt.
    const SignatureRoad::Run created = run(NSS_CERTUTIL, {"-N", "-d", database, "--empty-password"});
    ASSERT_TRUE(created.succeeded()) << created.out << created.err;
    const SignatureRoad::Run added =
        run(NSS_MODUTIL, {"-dbdir", database, "-add", "Quillora", "-libfile", module, "-force"});
    ASSERT_TRUE(added.succeeded()) << added.out << added.err;

    const SignatureRoad::Run certificates = run(NSS_CERTUTIL, {"-L", "-d", database, "-h", "all"});
    ASSERT_TRUE(certificates.succeeded()) << certificates.out << certificates.err;
    // NSS names a certificate on a token by the token's name, a colon and the label.
    EXPECT_NE(std::string::npos, certificates.out.find("Tavrel Token:" + key.label)) << certificates.out;

    const SignatureRoad::Run keys = run(NSS_CERTUTIL, {"-K", "-d", database, "-h", "Tavrel Token"});
    ASSERT_TRUE(keys.succeeded()) << keys.out << keys.err;
    bool listed = false;
    std::istringstream lines(keys.out);
    for (std::string line; std::getline(lines, line);) {
        // Type, id and label must all stand on one line; searching the whole output for each could
        // combine parts of different keys. A hit is kept through the remaining lines.
        listed = listed ||
                 (line.find(" rsa ") != std::string::npos && line.find(check->id()) != std::string::npos &&
                  line.find(key.label) != std::string::npos);
    }
    EXPECT_TRUE(listed) << keys.out;
}

}  // namespace
