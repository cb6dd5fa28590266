/*
 * Takes signature requests the whole way: a client creates one, a signer started beside the server
 * deals with it, and the finished node is read back. After prepare has filled the fake service,
 * the server must be started, the card enrolled and the signer started in that order, before the
 * client looks for the card. One test verifies the signatures against the card's certificate and
 * searches the server's log for credentials; the other checks how a request ends when the signer
 * cancels or denies it.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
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

namespace programtest {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

const std::string cardPath = "/cards/c1";

// The account "acc1" with one key, its enrolment token and the session token "s1".
void prepare(fake::FakeSigningService& fake) {
    static const auto key = std::make_shared<fake::RsaKey>(2048);
    fake::FakeAccount account;
    account.id = "acc1";
    account.keys = {fake::FakeKey{"a1b2c3", key}};
    fake.model().addAccount(account);
    fake.model().addOneTimeToken("acc1", "enrol-token");
    fake.model().addSessionToken("acc1", "s1");
}

std::string addressOf(fake::FakeSigningService& fake) {
    return "http://127.0.0.1:" + std::to_string(fake.port()) + "/";
}

// Whether `word` occurs in the text with neither a letter, a digit nor a '-' right before or after it.
bool holdsWord(const std::string& text, const std::string& word) {
    // The cast is needed because isalnum is undefined for negative values, which a plain char can
    // hold for bytes above 127.
    const auto partOfWord = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-'; };
    // A hit inside a longer word does not end the search. For "SID" in "xSIDy SID", the hit at 1
    // is rejected for its neighbours, and the one at 6 counts, having a space before it and the
    // end of the text after it.
    for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
        const std::size_t end = at + word.size();
        if ((at == 0 || !partOfWord(text[at - 1])) && (end == text.size() || !partOfWord(text[end])))
            return true;
    }
    return false;
}

// The enrolled card as the token module reads it; empty when there is none.
std::optional<CardData> enrolledCard(RepoClient& client) {
    std::vector<CardData> cards = client.get_card_data(false);
    // Exactly one card with exactly one key is accepted, so the callers may use keys[0] without a
    // check of their own.
    if (cards.size() != 1 || cards[0].path != cardPath || cards[0].keys.size() != 1) return std::nullopt;
    return cards[0];
}

TEST(SignatureRoadProgram, SignatureRequestIsAnsweredWithASignatureThatVerifies) {
    fake::FakeSigningService fake;
    prepare(fake);
    testsupport::SignatureRoad road({addressOf(fake), 20ms, 10ms});
    ASSERT_TRUE(road.started()) << road.report();
    ASSERT_TRUE(road.enroll("c1", "/providers/Tavrel", "acc1", "enrol-token")) << road.report();
    ASSERT_TRUE(road.startSigner({"--auth", "STT s1"})) << road.report();

    const auto client = RepoClient::create();
    ASSERT_TRUE(client);
    std::optional<CardData> enrolled = enrolledCard(*client);
    ASSERT_TRUE(enrolled) << road.report();
    CardData& card = *enrolled;

    // The pss flag has to agree with the mechanism, since the check in each round verifies the
    // signature in the form it names.
    const struct {
        std::int32_t mechanism;
        bool pss;
    } cases[] = {{0x40, false}, {0x43, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mechanism);
        // The two rounds hash different texts, "message 64" and "message 67", so the signature of
        // one cannot pass for that of the other.
        const Bytes hash = testsupport::sha256Of("message " + std::to_string(c.mechanism));
        std::string requestPath;
        ASSERT_TRUE(client->CreateSignatureRequest(card, card.keys[0].keyId,
                                                   static_cast<tavrel::CryptoMechanism>(c.mechanism), "test",
                                                   hash, requestPath));
        json node;
        ASSERT_TRUE(client->GetSignature(requestPath, node)) << road.report();
        ASSERT_EQ(node["data"]["state"], "done") << node.dump();
        const Bytes signature = RepoClient::fromBase64(node["data"]["value"].get<std::string>());
        EXPECT_TRUE(testsupport::verifiesSha256Signature(card.keys[0].certificate, hash, signature, c.pss));

        // Once GetSignature has returned, the request node is gone: the read itself succeeds, but
        // with a null result.
        json gone;
        ASSERT_TRUE(client->send_request(RepoClient::get_id(), "read", {{"subject", requestPath}}, gone));
        EXPECT_TRUE(gone.is_null()) << gone.dump();
    }

    // The server logs at trace level, yet no credential of the session reaches its log.
    const std::optional<std::string> session = fake.model().openSession("s1");
    ASSERT_TRUE(session);
    // The session id is also searched for without its first three characters, so a line that shows
    // only the rest of it is caught.
    const std::string log = road.server().log();
    // Each as a whole word: "SID" alone occurs by chance in the Base64 values that trace lines
    // show, and a short transaction id such as "st-2" inside the temporary directory's name.
    for (const std::string& secret : {std::string("STT s1"), *session, session->substr(3)})
        EXPECT_FALSE(holdsWord(log, secret)) << secret;

    // Comes last, because the server answers no request once it has stopped.
    json stopped;
    ASSERT_TRUE(client->send_request(RepoClient::get_id(), "shutdown", json::object(), stopped));
    EXPECT_TRUE(road.server().waitForExit().has_value()) << "the server did not stop";
}

TEST(SignatureRoadProgram, HolderWhoCancelsOrRefusesEndsTheRequestSo) {
    const struct {
        const char* policy;
        json state;
        json errorCode;
    } cases[] = {{"cancel", "cancelled", nullptr}, {"deny", "error", 5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.policy);
        // Each case gets a fake, a server and an enrolment of its own, and the signer takes its
        // policy as a start argument.
        fake::FakeSigningService fake;
        prepare(fake);
        testsupport::SignatureRoad road({addressOf(fake), 20ms, 10ms});
        ASSERT_TRUE(road.started()) << road.report();
        ASSERT_TRUE(road.enroll("c1", "/providers/Tavrel", "acc1", "enrol-token")) << road.report();
        ASSERT_TRUE(road.startSigner({"--auth", "STT s1", "--policy", c.policy})) << road.report();
        const auto client = RepoClient::create();
        ASSERT_TRUE(client);
        std::optional<CardData> card = enrolledCard(*client);
        ASSERT_TRUE(card) << road.report();

        std::string requestPath;
        ASSERT_TRUE(client->CreateSignatureRequest(*card, card->keys[0].keyId,
                                                   static_cast<tavrel::CryptoMechanism>(0x40), "test",
                                                   testsupport::sha256Of("message"), requestPath));
        json node;
        ASSERT_TRUE(client->GetSignature(requestPath, node)) << road.report();
        EXPECT_EQ(node["data"]["state"], c.state) << node.dump();
        // A node without an error gives an empty object here, whose code then reads as null, as
        // the cancel case expects.
        const json error = node["data"].value("error", json::object());
        EXPECT_EQ(error.value("code", json()), c.errorCode) << node.dump();
        EXPECT_FALSE(node["data"].contains("value"));
        // No poll of a sign transaction reached the service, so the request ended before one was
        // followed.
        EXPECT_TRUE(fake.model().requests("GET", "/Quillora/accounts/acc1/sign-transactions/.*").empty());
    }
}

}  // namespace
}  // namespace programtest
