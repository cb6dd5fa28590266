#include "walkTheRoad.h"

#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <vector>

#include "testing/signingroad/KeyCheck.h"
#include "testing/support/TemporaryDirectory.h"

namespace {

using testsupport::SignatureRoad;

bool fail(const std::string& step, const SignatureRoad& road) {
    std::cerr << "FAILED: " << step << "\n" << road.report() << "\n";
    return false;
}

// Prints the command and what it wrote, indented; true when it succeeded.
bool show(std::ostream& out, const std::string& command, const SignatureRoad::Run& run) {
    out << "\n   $ " << command << "\n";
    std::istringstream lines(run.out + (run.succeeded() ? "" : run.err));
    for (std::string line; std::getline(lines, line);) out << "     " << line << "\n";
    if (!run.succeeded()) out << "     (failed)\n";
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

bool walkTheRoad(DemoRoad& demo, const std::string& document, std::ostream& out) {
    SignatureRoad& road = demo.road();
    out << "\n5. pkcs11-tool signs \"" << document << "\" through " << SignatureRoad::modulePath()
        << ",\n   openssl verifies against the card's certificate\n";
    const testsupport::TemporaryDirectory files;
    const std::filesystem::path documentFile = files.path() / "document.txt";
    std::ofstream(documentFile) << document;
    const testsupport::KeyCheck check(road, demo.key().certificate, files.path());
    if (!show(out, "openssl x509 -inform DER -in certificate.der -pubkey -noout", check.extraction()) ||
        !check.ready())
        return fail("the certificate's public key", road);

    const std::vector<std::string> module{"--module", SignatureRoad::modulePath()};
    const auto tool = [&](std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), module.begin(), module.end());
        return road.run(PKCS11_TOOL, arguments);
    };
    bool signedAndVerified = show(out, "pkcs11-tool --module libQuilloraP11.so -L", tool({"-L"}));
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
        signedAndVerified = show(out, command, tool(arguments)) && signedAndVerified;
        signedAndVerified =
            show(out,
                 std::string("openssl dgst -sha256 -verify public-key.pem -signature ") + signature.name +
                     (signature.pss ? " -sigopt rsa_padding_mode:pss -sigopt rsa_pss_saltlen:32" : "") +
                     " document.txt",
                 check.verify(documentFile, signatureFile, signature.pss)) &&
            signedAndVerified;
    }
    const std::optional<std::size_t> left = requestNodes(demo.client(), demo.card().path);
    out << "\n   request nodes left under " << demo.card().path << ": "
        << (left ? std::to_string(*left) : std::string("unknown")) << "\n";

    nlohmann::json stopped;
    demo.client().send_request(RepoClient::get_id(), "shutdown", nlohmann::json::object(), stopped);
    const bool ended = road.server().waitForExit().has_value();
    out << "\n6. Server " << (ended ? "stopped" : "did not stop") << "\n";
    if (!(signedAndVerified && left == 0u && ended)) return fail("the road", road);
    out << "\nBoth signatures verify.\n";
    return true;
}
