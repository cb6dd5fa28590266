// Walks one document through the whole road of a signature and prints each step: a stand-in for
// the remote signing service on loopback, the Corvant server configured for it, the companion
// enrolling an account and approving requests, then unmodified programs: pkcs11-tool lists the slot
// and signs through the PKCS#11 module, openssl verifies each signature against the card's
// certificate. Exit status 0 when every step succeeds.

#include <chrono>
#include <fstream>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "FakeSigningService.h"
#include "RepoClient/RepoClient.h"
#include "RsaKey.h"
#include "testing/signingroad/KeyCheck.h"
#include "testing/signingroad/SignatureRoad.h"
#include "testing/support/TemporaryDirectory.h"

namespace {

using namespace std::chrono_literals;
using testsupport::SignatureRoad;

const std::string account = "demo-account";
const std::string cardName = "demo";

int fail(const std::string& step, const SignatureRoad* road = nullptr) {
    std::cerr << "FAILED: " << step << "\n";
    if (road) std::cerr << road->report() << "\n";
    return 1;
}

// Prints the command and what it wrote, indented; true when it succeeded.
bool show(const std::string& command, const SignatureRoad::Run& run) {
    std::cout << "\n   $ " << command << "\n";
    std::istringstream lines(run.out + (run.succeeded() ? "" : run.err));
    for (std::string line; std::getline(lines, line);) std::cout << "     " << line << "\n";
    if (!run.succeeded()) std::cout << "     (failed)\n";
    return run.succeeded();
}

// The request nodes under the card; nothing when the card cannot be read.
std::optional<std::size_t> requestNodes(RepoClient& client, const std::string& cardPath) {
    nlohmann::json card;
    if (!client.send_request(RepoClient::get_id(), "read", {{"subject", cardPath}}, card) ||
        !card.is_object())
        return std::nullopt;
    const nlohmann::json requests =
        card.value("references", nlohmann::json::object()).value("signatures", nlohmann::json::array());
    return requests.size();
}

}  // namespace

int main(int argc, char** argv) {
    const std::string document = argc > 1 ? argv[1] : "A document to be signed through Quillora.";

    std::cout << "The road of a signature\n\n1. Remote signing service (stand-in on loopback)\n";
    fake::FakeSigningService service;
    fake::FakeAccount holder;
    holder.id = account;
    fake::FakeKey key;
    key.key = std::make_shared<fake::RsaKey>(2048);
    holder.keys = {key};
    service.model().addAccount(holder);
    service.model().addOneTimeToken(account, "enrolment-token");
    service.model().addSessionToken(account, "session-token");
    const std::string serviceUri = "http://127.0.0.1:" + std::to_string(service.port()) + "/";
    std::cout << "   " << serviceUri << ", account \"" << account << "\" with one RSA 2048 key\n";

    std::cout << "\n2. Corvant server\n";
    SignatureRoad road({serviceUri, 3000ms, 1000ms, "information"});
    if (!road.started()) return fail("the server did not start", &road);
    const auto client = RepoClient::create();
    if (!client) return fail("no repository client");
    nlohmann::json provider;
    client->send_request(RepoClient::get_id(), "read", {{"subject", "/providers/Tavrel"}}, provider);
    std::cout << "   ready (run file written); provider node /providers/Tavrel is \""
              << provider["data"].value("syncStatus", "unknown") << "\"\n";

    std::cout << "\n3. Companion enrols the account with its one-time token\n";
    if (!road.enroll(cardName, "/providers/Tavrel", account, "enrolment-token"))
        return fail("enrolment", &road);
    std::optional<CardData> card;
    for (CardData& c : client->get_card_data(true))
        if (c.path == "/cards/" + cardName && !c.keys.empty()) card = c;
    if (!card) return fail("the enrolled card is not in a reader", &road);
    std::cout << "   card " << card->path << " in reader \"Halvenor Quillora Virtual Reader 0\", key "
              << card->keys[0].keyId << " \"" << card->keys[0].label << "\", " << card->keys[0].keyLength
              << " bits\n";

    std::cout << "\n4. Companion approves signature requests with the holder's session token\n";
    if (!road.startSigner({"--auth", "STT session-token"}))
        return fail("the companion did not subscribe", &road);

    std::cout << "\n5. pkcs11-tool signs \"" << document << "\" through " << SignatureRoad::modulePath()
              << ",\n   openssl verifies against the card's certificate\n";
    const testsupport::TemporaryDirectory files;
    const std::filesystem::path documentFile = files.path() / "document.txt";
    std::ofstream(documentFile) << document;
    const testsupport::KeyCheck check(road, card->keys[0].certificate, files.path());
    if (!show("openssl x509 -inform DER -in certificate.der -pubkey -noout", check.extraction()) ||
        !check.ready())
        return fail("the certificate's public key", &road);

    const std::vector<std::string> module{"--module", SignatureRoad::modulePath()};
    const auto tool = [&](std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), module.begin(), module.end());
        return road.run(PKCS11_TOOL, arguments);
    };
    bool signedAndVerified = show("pkcs11-tool --module libQuilloraP11.so -L", tool({"-L"}));
    const struct {
        const char* name;
        std::vector<std::string> mechanism;
        bool pss;
    } signatures[] = {
        {"pkcs1.sig", {"-m", "SHA256-RSA-PKCS"}, false},
        {"pss.sig", {"-m", "SHA256-RSA-PKCS-PSS", "--mgf", "MGF1-SHA256"}, true},
    };
    for (const auto& signature : signatures) {
        const std::filesystem::path signatureFile = files.path() / signature.name;
        std::vector<std::string> arguments{"--sign"};
        arguments.insert(arguments.end(), signature.mechanism.begin(), signature.mechanism.end());
        arguments.insert(arguments.end(),
                         {"--id", check.id(), "-i", documentFile.string(), "-o", signatureFile.string()});
        std::string command = "pkcs11-tool --module libQuilloraP11.so";
        for (const std::string& word : arguments)
            command +=
                " " + (word.find('/') == std::string::npos ? word
                                                           : std::filesystem::path(word).filename().string());
        signedAndVerified = show(command, tool(arguments)) && signedAndVerified;
        signedAndVerified =
            show(std::string("openssl dgst -sha256 -verify public-key.pem -signature ") + signature.name +
                     (signature.pss ? " -sigopt rsa_padding_mode:pss -sigopt rsa_pss_saltlen:32" : "") +
                     " document.txt",
                 check.verify(documentFile, signatureFile, signature.pss)) &&
            signedAndVerified;
    }
    const std::optional<std::size_t> left = requestNodes(*client, card->path);
    std::cout << "\n   request nodes left under " << card->path << ": "
              << (left ? std::to_string(*left) : std::string("unknown")) << "\n";

    nlohmann::json stopped;
    client->send_request(RepoClient::get_id(), "shutdown", nlohmann::json::object(), stopped);
    const bool ended = road.server().waitForExit().has_value();
    std::cout << "\n6. Server " << (ended ? "stopped" : "did not stop") << "\n";
    if (!(signedAndVerified && left == 0u && ended)) return fail("the road", &road);
    std::cout << "\nBoth signatures verify.\n";
    return 0;
}
