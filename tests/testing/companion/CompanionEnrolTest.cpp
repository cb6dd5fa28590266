#include <gtest/gtest.h>
#include <sys/wait.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "FakeSigningService.h"
#include "RepoClient/RepoClient.h"
#include "RsaKey.h"
#include "companion/Companion.h"
#include "testing/signingroad/SignatureRoad.h"

namespace {

using nlohmann::json;
using testsupport::SignatureRoad;

// The stand-in service with the accounts "alice" and "bob", each with a key and the one-time token
// "<account>-once", and the server for it.
class Enrolment : public testing::Test {
protected:
    Enrolment() {
        const auto key = std::make_shared<fake::RsaKey>(2048);
        for (const std::string id : {"alice", "bob"}) {
            fake::FakeAccount account;
            account.id = id;
            account.keys = {fake::FakeKey{id + "-key", key}};
            service.model().addAccount(account);
            service.model().addOneTimeToken(id, id + "-once");
        }
        SignatureRoad::Settings settings;
        settings.serviceUri = "http://127.0.0.1:" + std::to_string(service.port()) + "/";
        road = std::make_unique<SignatureRoad>(settings);
    }

    SignatureRoad::Run enrol(const std::string& card, const std::string& account, const std::string& token) {
        return road->runCompanion({"enroll", "--card", card, "--provider", "/providers/Tavrel", "--account",
                                   account, "--ott", token});
    }

    static bool failed(const SignatureRoad::Run& run) {
        return run.status && WIFEXITED(*run.status) && WEXITSTATUS(*run.status) == 1;
    }

    fake::FakeSigningService service;
    std::unique_ptr<SignatureRoad> road;
};

// A refused token leaves the card node behind; the retry with the right one takes it over.
TEST_F(Enrolment, RetryUnderTheSameCardAfterARefusedTokenEnrols) {
    ASSERT_TRUE(road->started()) << road->report();
    const SignatureRoad::Run refused = enrol("a1", "alice", "wrong");
    ASSERT_TRUE(failed(refused)) << road->report();
    EXPECT_NE(refused.out.find("[401] Unauthorized"), std::string::npos) << refused.out;

    const SignatureRoad::Run retried = enrol("a1", "alice", "alice-once");

    EXPECT_TRUE(retried.succeeded()) << road->report();
    const json ended = json::parse(retried.out, nullptr, false);
    EXPECT_TRUE(ended.is_object() && ended.value("state", "") == "done") << retried.out << retried.err;
    const auto client = RepoClient::create();
    ASSERT_TRUE(client);
    const std::vector<CardData> slots = client->get_card_data(true);
    ASSERT_EQ(slots.size(), 1u) << road->report();
    EXPECT_EQ(slots[0].path, "/cards/a1");
    EXPECT_EQ(slots[0].accountId, "alice");
    EXPECT_EQ(slots[0].keys.size(), 1u);
}

struct TakenCard {
    const char* name;
    std::string firstAccount;
    std::string firstToken;
    std::string why;
    friend void PrintTo(const TakenCard& taken, std::ostream* os) { *os << taken.name; }
};

class TakenCardName : public Enrolment, public testing::WithParamInterface<TakenCard> {};

// A card that is not the account's unfinished enrolment is left as it is, with a word on what to do.
TEST_P(TakenCardName, IsRefusedWithItsReasonAndLeftAsItWas) {
    ASSERT_TRUE(road->started()) << road->report();
    const TakenCard& taken = GetParam();
    enrol("a1", taken.firstAccount, taken.firstToken);

    const SignatureRoad::Run refused = enrol("a1", "alice", "alice-once");

    EXPECT_TRUE(failed(refused)) << road->report();
    EXPECT_EQ(refused.err, "companion: the card /cards/a1 " + taken.why + "; choose another --card\n");
    EXPECT_EQ(refused.out, "");
    // The server's account checks may still be writing the card; the account is what it keeps.
    Companion companion;
    json card = companion.read("/cards/a1").value_or(json());
    EXPECT_EQ(card.is_object() ? card["data"]["accountData"]["accountId"] : json(), taken.firstAccount)
        << card.dump();
    EXPECT_EQ(companion.namesBelow("/cards/a1", "data_transactions").size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TakenCardName,
    testing::Values(
        TakenCard{"EnrolledForAnotherAccount", "bob", "bob-once", "exists for another account or provider"},
        TakenCard{"LeftByAnotherAccount", "bob", "wrong", "exists for another account or provider"},
        TakenCard{"EnrolledForThisAccount", "alice", "alice-once", "is enrolled already"}),
    [](const testing::TestParamInfo<TakenCard>& info) { return std::string(info.param.name); });

}  // namespace
