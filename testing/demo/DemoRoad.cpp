/*
 * Brings up everything a signature needs, in four steps that the constructor runs in a fixed
 * order, since each uses what an earlier one left. The service's port goes into the server's
 * settings, the client created once the server runs finds the enrolled card, and that card's
 * certificate yields the id by which programs name the key. A step that fails throws out of the
 * constructor, so a DemoRoad that exists has passed all four.
 */
#include "DemoRoad.h"

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "RsaKey.h"
#include "testing/signingroad/KeyCheck.h"

namespace {

using namespace std::chrono_literals;

const std::string account = "demo-account";
// Enrolment finds the card again by this name, as "/cards/demo".
const std::string cardName = "demo";
const std::string provider = "/providers/Tavrel";
// Enough for a session of signing by hand through the serve mode; the module refuses a key that
// has none left with CKR_KEY_FUNCTION_NOT_PERMITTED, as it refuses a declined signature.
constexpr std::uint64_t keyUses = 10000;

}  // namespace

const std::vector<DemoSignature> demoSignatures{
    {"pkcs1.sig", {"-m", "SHA256-RSA-PKCS"}, false},
    {"pss.sig", {"-m", "SHA256-RSA-PKCS-PSS", "--mgf", "MGF1-SHA256"}, true},
};

// For the first demo signature this gives --sign -m SHA256-RSA-PKCS --id ID -i DOCUMENT -o
// SIGNATURE; the program and its module option are left to the caller.
std::vector<std::string> DemoSignature::signArguments(const std::string& pkcs11Id,
                                                      const std::string& document,
                                                      const std::string& signature) const {
    std::vector<std::string> arguments{"--sign"};
    arguments.insert(arguments.end(), mechanism.begin(), mechanism.end());
    arguments.insert(arguments.end(), {"--id", pkcs11Id, "-i", document, "-o", signature});
    return arguments;
}

// Programs select the token by this label in a PKCS#11 URI, so it must equal the label the module
// reports.
const std::string DemoRoad::tokenLabel = "Tavrel Token";
const std::string DemoRoad::readerName = "Halvenor Quillora Virtual Reader 0";

DemoRoad::DemoRoad(std::ostream& out) {
    startService(out);
    startServer(out);
    enrol(out);
    approve(out);
}

void DemoRoad::startService(std::ostream& out) {
    out << "1. Remote signing service (stand-in on loopback)\n";
    fake::FakeAccount holder;
    holder.id = account;
    fake::FakeKey key;
    key.key = std::make_shared<fake::RsaKey>(2048);
    key.useCounter = keyUses;
    holder.keys = {key};
    service.model().addAccount(holder);
    // The two token texts must match those that enrol and approve pass to the companion.
    service.model().addOneTimeToken(account, "enrolment-token");
    service.model().addSessionToken(account, "session-token");
    out << "   http://127.0.0.1:" << service.port() << "/, account \"" << account
        << "\" with one RSA 2048 key for " << keyUses << " signatures\n";
}

void DemoRoad::startServer(std::ostream& out) {
    out << "\n2. Corvant server\n";
    // The road is stored before its start is checked, so that fail can add its report to the
    // message.
    signatureRoad = std::make_unique<testsupport::SignatureRoad>(testsupport::SignatureRoad::Settings{
        "http://127.0.0.1:" + std::to_string(service.port()) + "/", 3000ms, 1000ms, "information"});
    if (!signatureRoad->started()) fail("the server did not start");
    repoClient = RepoClient::create();
    if (!repoClient) fail("no repository client");
    nlohmann::json node;
    repoClient->send_request(RepoClient::get_id(), "read", {{"subject", provider}}, node);
    // The fallback covers only a missing syncStatus; if data is not an object, value throws a JSON
    // error instead.
    out << "   ready (run file written); provider node " << provider << " is \""
        << node["data"].value("syncStatus", "unknown") << "\"\n";
}

void DemoRoad::enrol(std::ostream& out) {
    out << "\n3. Companion enrols the account with its one-time token\n";
    if (!signatureRoad->enroll(cardName, provider, account, "enrolment-token")) fail("enrolment");
    // A card counts only with the right path and at least one key. An enrolled card still without
    // keys after the loop therefore means that none was found, and the check below must precede
    // any use of key(), which reads keys[0].
    for (CardData& card : repoClient->get_card_data(true))
        if (card.path == "/cards/" + cardName && !card.keys.empty()) enrolled = card;
    if (enrolled.keys.empty()) fail("the enrolled card is not in a reader");
    id = testsupport::pkcs11IdOf(key().certificate);
    out << "   card " << enrolled.path << " in reader \"" << readerName << "\", key \"" << key().label
        << "\", RSA " << key().keyLength << " bits\n"
        << "   key id for PKCS#11 programs (CKA_ID, pkcs11-tool --id): " << id << "\n"
        << "   the signing service's own id of that key: " << key().keyId << "\n";
}

void DemoRoad::approve(std::ostream& out) {
    out << "\n4. Companion approves signature requests with the holder's session token\n";
    if (!signatureRoad->startSigner({"--auth", "STT session-token"})) fail("the companion did not subscribe");
}

void DemoRoad::fail(const std::string& step) const {
    throw std::runtime_error(step + (signatureRoad ? "\n" + signatureRoad->report() : std::string()));
}
