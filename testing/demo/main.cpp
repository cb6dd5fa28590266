// Walks one document through the whole road of a signature and prints each step: a stand-in for
// the remote signing service on loopback, the Corvant server configured for it, the companion
// enrolling an account and approving requests, and a repository client asking for signatures
// exactly as the token module does. Exit status 0 when every signature verifies.

#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "FakeSigningService.h"
#include "RepoClient/RepoClient.h"
#include "RsaKey.h"
#include "testing/signingroad/SignatureCheck.h"
#include "testing/signingroad/SignatureRoad.h"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

const std::string account = "demo-account";
const std::string cardName = "demo";

std::string hex(const Bytes& bytes, std::size_t shown) {
    std::string text;
    char digits[3];
    for (std::size_t i = 0; i < bytes.size() && i < shown; ++i) {
        std::snprintf(digits, sizeof digits, "%02x", bytes[i]);
        text += digits;
    }
    return bytes.size() > shown ? text + "…" : text;
}

int fail(const std::string& step, const testsupport::SignatureRoad* road = nullptr) {
    std::cerr << "FAILED: " << step << "\n";
    if (road) std::cerr << road->report() << "\n";
    return 1;
}

// Asks for one signature of `hash` and checks it against the key's certificate.
bool signAndVerify(RepoClient& client, CardData& card, const Bytes& hash, std::int32_t mechanism,
                   const char* mechanismName, bool pss) {
    std::cout << "\n  " << mechanismName << " (mechanism 0x" << std::hex << mechanism << std::dec << ")\n";
    std::string requestPath;
    if (!client.CreateSignatureRequest(card, card.keys[0].keyId, static_cast<tavrel::CryptoMechanism>(mechanism),
                                       "signature-road-demo", hash, requestPath)) {
        std::cout << "  the request could not be placed\n";
        return false;
    }
    std::cout << "  request node   " << requestPath << "\n";
    nlohmann::json node;
    if (!client.GetSignature(requestPath, node) || node["data"].value("state", "") != "done" ||
        !node["data"].contains("value")) {
        std::cout << "  no signature: " << node.dump() << "\n";
        return false;
    }
    const Bytes signature = RepoClient::fromBase64(node["data"]["value"].get<std::string>());
    std::cout << "  state          done\n"
              << "  signature      " << signature.size() << " bytes " << hex(signature, 16) << "\n";
    const bool verified = testsupport::verifiesSha256Signature(card.keys[0].certificate, hash, signature, pss);
    std::cout << "  verification   " << (verified ? "OK against the card's certificate" : "FAILED") << "\n";
    return verified;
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
    testsupport::SignatureRoad road({serviceUri, 3000ms, 1000ms, "information"});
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
    if (!road.startSigner({"--auth", "STT session-token"})) return fail("the companion did not subscribe", &road);

    const Bytes hash = testsupport::sha256Of(document);
    std::cout << "\n5. Signing \"" << document << "\"\n   SHA-256 " << hex(hash, 32) << "\n";
    const bool pkcs1 = signAndVerify(*client, *card, hash, 0x40, "RSA PKCS#1 v1.5 with SHA-256", false);
    const bool pss = signAndVerify(*client, *card, hash, 0x43, "RSA-PSS with SHA-256", true);

    nlohmann::json stopped;
    client->send_request(RepoClient::get_id(), "shutdown", nlohmann::json::object(), stopped);
    const bool ended = road.server().waitForExit().has_value();
    std::cout << "\n6. Server " << (ended ? "stopped" : "did not stop") << "\n";
    if (!(pkcs1 && pss && ended)) return fail("the road", &road);
    std::cout << "\nBoth signatures verify.\n";
    return 0;
}
