/*
 * Drives other programs to prove that signatures made through the PKCS#11 module verify, and
 * prints each command as it goes. walkTheRoad first gets the public key out of the card's
 * certificate, then signs and verifies once per demo signature, counts the leftover request nodes
 * and stops the server. Each command runs before show prints it, and show turns its outcome into
 * the bool that is gathered for the final verdict. A failed signature does not end the walk, but a
 * missing public key does, as nothing could be verified without it.
 */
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

// The command's words joined by spaces, each file by its name alone.
std::string shown(const std::vector<std::string>& words) {
    std::string command;
    for (const std::string& word : words) {
        if (!command.empty()) command += " ";
        // For display only: "/tmp/x/document.txt" becomes "document.txt", while a word without a
        // slash, such as "-L", stays whole.
        command +=
            word.find('/') == std::string::npos ? word : std::filesystem::path(word).filename().string();
    }
    return command;
}

// Prints the command and what it wrote, indented; true when it succeeded.
bool show(std::ostream& out, const std::string& command, const SignatureRoad::Run& run) {
    out << "\n   $ " << command << "\n";
    // Standard error is added only after a failure, so a successful command shows just its result.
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
    // A card without references or signatures counts as 0 nodes, which differs from the empty
    // optional returned for a card that could not be read.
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
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the tools read it.
    std::ofstream(documentFile) << document;
    const testsupport::KeyCheck check(road, demo.key().certificate, files.path());
    if (!show(out, "openssl x509 -inform DER -in certificate.der -pubkey -noout", check.extraction()) ||
        !check.ready())
        return fail("the certificate's public key", road);

    // Runs pkcs11-tool on the module with the arguments and shows it; true when it succeeded.
    const auto runTool = [&](const std::vector<std::string>& arguments) {
        std::vector<std::string> words{"--module", SignatureRoad::modulePath()};
        words.insert(words.end(), arguments.begin(), arguments.end());
        const SignatureRoad::Run run = road.run(PKCS11_TOOL, words);
        // The program's name goes in after the run, because run takes it apart from the arguments
        // and only the printed line needs it.
        words.insert(words.begin(), "pkcs11-tool");
        return show(out, shown(words), run);
    };
    bool signedAndVerified = runTool({"-L"});
    for (const DemoSignature& signature : demoSignatures) {
        const std::filesystem::path signatureFile = files.path() / signature.file;
        // The call stands left of && so that it runs even when an earlier step failed; the other
        // way round, the first failure would skip the remaining commands.
        signedAndVerified =
            runTool(signature.signArguments(check.id(), documentFile.string(), signatureFile.string())) &&
            signedAndVerified;
        std::vector<std::string> verification = testsupport::opensslVerifyArguments(
            check.publicKeyFile().string(), signatureFile.string(), documentFile.string(), signature.pss);
        verification.insert(verification.begin(), "openssl");
        signedAndVerified =
            show(out, shown(verification), check.verify(documentFile, signatureFile, signature.pss)) &&
            signedAndVerified;
    }
    // Counted before the shutdown below, since the client needs a running server to read the card.
    const std::optional<std::size_t> left = requestNodes(demo.client(), demo.card().path);
    out << "\n   request nodes left under " << demo.card().path << ": "
        << (left ? std::to_string(*left) : std::string("unknown")) << "\n";

    nlohmann::json stopped;
    demo.client().send_request(RepoClient::get_id(), "shutdown", nlohmann::json::object(), stopped);
    const bool ended = road.server().waitForExit().has_value();
    out << "\n6. Server " << (ended ? "stopped" : "did not stop") << "\n";
    // An empty optional does not equal 0, so an unreadable card fails the walk just as leftover
    // nodes do.
    if (!(signedAndVerified && left == 0u && ended)) return fail("the road", road);
    out << "\nBoth signatures verify.\n";
    return true;
}
