#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "FakeSigningService.h"
#include "RepoClient/RepoClient.h"
#include "RsaKey.h"
#include "testing/signingroad/SignatureRoad.h"

namespace programtest {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

const std::string cardPath = "/cards/c1";

Bytes sha256(const std::string& text) {
    Bytes hash(SHA256_DIGEST_LENGTH);
    SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), hash.data());
    return hash;
}

// Whether `signature` over `hash` verifies with the key of the DER certificate, PKCS#1 v1.5 or PSS
// with a 32-byte salt, SHA-256 either way.
bool verifies(const Bytes& certificate, const Bytes& hash, const Bytes& signature, bool pss) {
    const unsigned char* der = certificate.data();
    const std::unique_ptr<X509, decltype(&X509_free)> x509(
        d2i_X509(nullptr, &der, static_cast<long>(certificate.size())), X509_free);
    if (!x509) return false;
    const std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(X509_get_pubkey(x509.get()), EVP_PKEY_free);
    const std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(
        EVP_PKEY_CTX_new(key.get(), nullptr), EVP_PKEY_CTX_free);
    if (!context || EVP_PKEY_verify_init(context.get()) != 1 ||
        EVP_PKEY_CTX_set_signature_md(context.get(), EVP_sha256()) != 1)
        return false;
    if (pss && (EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PSS_PADDING) != 1 ||
                EVP_PKEY_CTX_set_rsa_pss_saltlen(context.get(), 32) != 1))
        return false;
    if (!pss && EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING) != 1) return false;
    return EVP_PKEY_verify(context.get(), signature.data(), signature.size(), hash.data(), hash.size()) == 1;
}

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

// The enrolled card as the token module reads it; empty when there is none.
std::optional<CardData> enrolledCard(RepoClient& client) {
    std::vector<CardData> cards = client.get_card_data(false);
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

    const struct {
        std::int32_t mechanism;
        bool pss;
    } cases[] = {{0x40, false}, {0x43, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mechanism);
        const Bytes hash = sha256("message " + std::to_string(c.mechanism));
        std::string requestPath;
        ASSERT_TRUE(client->CreateSignatureRequest(card, card.keys[0].keyId,
                                                   static_cast<tavrel::CryptoMechanism>(c.mechanism), "test",
                                                   hash, requestPath));
        json node;
        ASSERT_TRUE(client->GetSignature(requestPath, node)) << road.report();
        ASSERT_EQ(node["data"]["state"], "done") << node.dump();
        const Bytes signature = RepoClient::fromBase64(node["data"]["value"].get<std::string>());
        EXPECT_TRUE(verifies(card.keys[0].certificate, hash, signature, c.pss));

        json gone;
        ASSERT_TRUE(client->send_request(RepoClient::get_id(), "read", {{"subject", requestPath}}, gone));
        EXPECT_TRUE(gone.is_null()) << gone.dump();
    }

    // The server logs at trace level, yet no credential of the session reaches its log.
    const std::optional<std::string> session = fake.model().openSession("s1");
    ASSERT_TRUE(session);
    const std::string log = road.server().log();
    for (const std::string& secret : {std::string("STT s1"), std::string("SID"), session->substr(3)})
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;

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
                                                   sha256("message"), requestPath));
        json node;
        ASSERT_TRUE(client->GetSignature(requestPath, node)) << road.report();
        EXPECT_EQ(node["data"]["state"], c.state) << node.dump();
        const json error = node["data"].value("error", json::object());
        EXPECT_EQ(error.value("code", json()), c.errorCode) << node.dump();
        EXPECT_FALSE(node["data"].contains("value"));
        EXPECT_TRUE(fake.model().requests("GET", "/Quillora/accounts/acc1/sign-transactions/.*").empty());
    }
}

}  // namespace
}  // namespace programtest
