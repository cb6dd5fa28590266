#include <gtest/gtest.h>

#include <memory>

#include "RepoClient/RepoClient.h"
#include "SharedServer.h"
#include "companion/Companion.h"
#include "companion/SeededNodes.h"
#include "repostandin/CardNodes.h"

namespace {

using nlohmann::json;

// No connector owns this provider, so nothing else writes below it.
const std::string provider = "/providers/Other";

json card(const std::string& name, std::int64_t counter) {
    return CardNodes::card(name, provider,
                           {CardNodes::key("01" + name, 2048, static_cast<unsigned>(counter)),
                            CardNodes::key("02" + name, 4096, static_cast<unsigned>(counter) + 50)},
                           counter);
}

// The server with reader R0 holding c1, an empty reader R1, cards c1 and c2 with two keys each and
// a provider with two CA certificates, besides the virtual reader the server makes itself. The
// nodes stay for the whole suite; a test that adds nodes removes them again.
class CardCatalogTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        sharedServer();
        companion = std::make_unique<Companion>();
        nodes = std::make_unique<SeededNodes>(*companion);
        nodes->add("/cards", json::object());
        nodes->add("/providers", json::object());
        nodes->add(provider, CardNodes::provider({21, 22}));
        nodes->add("/cards/c1", card("c1", 11));
        nodes->add("/cards/c2", card("c2", 12));
        nodes->add("/readers/R0", CardNodes::reader("R0", "/cards/c1"));
        nodes->add("/readers/R1", CardNodes::reader("R1", ""));
    }

    static void TearDownTestSuite() {
        nodes.reset();
        companion.reset();
    }

    void SetUp() override {
        client = RepoClient::create();
        ASSERT_TRUE(client);
    }

    static std::unique_ptr<Companion> companion;
    static std::unique_ptr<SeededNodes> nodes;
    std::shared_ptr<RepoClient> client;
};

std::unique_ptr<Companion> CardCatalogTest::companion;
std::unique_ptr<SeededNodes> CardCatalogTest::nodes;

TEST_F(CardCatalogTest, ReadersListOnlyThoseHoldingACard) {
    const RepoClient::ReaderCards expected = {{"R0", "/cards/c1"}};
    EXPECT_EQ(client->card_in_reader(), expected);
}

TEST_F(CardCatalogTest, CardsInReadersCarryTheirKeysAndTheProvidersCertificates) {
    const auto cards = client->get_card_data(true);
    ASSERT_EQ(cards.size(), 1u);
    const CardData& c1 = cards[0];
    EXPECT_EQ(c1.path, "/cards/c1");
    EXPECT_EQ(c1.label, "Card c1");
    EXPECT_EQ(c1.accountId, "account-c1");
    EXPECT_EQ(c1.serverChangeCounter, 11);
    EXPECT_EQ(c1.provider, provider);
    EXPECT_EQ(c1.minKeyLength, 2048);
    EXPECT_EQ(c1.maxKeyLength, 4096);
    ASSERT_EQ(c1.keys.size(), 2u);
    EXPECT_EQ(c1.keys[0].keyId, "01c1");
    EXPECT_EQ(c1.keys[0].certificate, CardNodes::bytes(900, 1011));
    EXPECT_EQ(c1.keys[1].publicModulus, CardNodes::bytes(512, 61));
    ASSERT_EQ(c1.caCertificates.size(), 2u);
    EXPECT_EQ(c1.caCertificates[0].value, CardNodes::bytes(700, 21));
    EXPECT_EQ(c1.caCertificates[1].value, CardNodes::bytes(700, 22));
    EXPECT_EQ(c1.caCertificates[1].label, "CA 22");
}

TEST_F(CardCatalogTest, AllCardsInTheOrderOfTheCardList) {
    const auto cards = client->get_card_data(false);
    ASSERT_EQ(cards.size(), 2u);
    EXPECT_EQ(cards[0].path, "/cards/c1");
    EXPECT_EQ(cards[1].path, "/cards/c2");
    EXPECT_EQ(cards[1].keys[1].keyId, "02c2");
}

TEST_F(CardCatalogTest, BrokenCardIsLeftOutAndMissingProviderKeepsTheCard) {
    SeededNodes more(*companion);
    json broken = card("c0", 10);
    broken.erase("serverChangeCounter");
    more.add("/cards/c0", broken);
    json orphan = card("c3", 13);
    orphan["provider"] = "/providers/Gone";
    more.add("/cards/c3", orphan);

    const auto cards = client->get_card_data(false);
    ASSERT_EQ(cards.size(), 3u);
    EXPECT_EQ(cards[0].path, "/cards/c1");
    EXPECT_EQ(cards[1].path, "/cards/c2");
    EXPECT_EQ(cards[2].path, "/cards/c3");
    EXPECT_TRUE(cards[2].caCertificates.empty());
}

TEST_F(CardCatalogTest, MalformedReaderListEndsTheWalkQuietly) {
    SeededNodes more(*companion);
    more.add("/readers/R2", {{"name", "R2"}, {"card", 5}});
    more.add("/readers/R3", CardNodes::reader("R3", "/cards/c2"));
    // The reader with a card that is no text ends the walk: R3 after it is not listed.
    const RepoClient::ReaderCards expected = {{"R0", "/cards/c1"}};
    EXPECT_EQ(client->card_in_reader(), expected);
}

}  // namespace
