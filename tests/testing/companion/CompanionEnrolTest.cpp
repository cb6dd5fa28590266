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

// The cards the token module shows in its slots.
std::vector<CardData> slots() {
    const auto client = RepoClient::create();
    return client ? client->get_card_data(true) : std::vector<CardData>{};
}

struct FailedFirst {
    const char* name;
    std::string account;
    std::string token;
    std::string answer;  // the service's, in the transaction's error
    friend void PrintTo(const FailedFirst& failed, std::ostream* os) { *os << failed.name; }
};

class RetryAfterAFailure : public Enrolment, public testing::WithParamInterface<FailedFirst> {};

// A failed enrolment leaves its card node behind, with no keys and in no reader; the corrected one
// under the same name replaces it, whichever account the first was for.
TEST_P(RetryAfterAFailure, EnrolsTheCorrectedAccountUnderTheSameCard) {
    ASSERT_TRUE(road->started()) << road->report();
    const SignatureRoad::Run failedRun = enrol("a1", GetParam().account, GetParam().token);
    ASSERT_TRUE(failed(failedRun)) << road->report();
    EXPECT_NE(failedRun.out.find(GetParam().answer), std::string::npos) << failedRun.out;
    EXPECT_TRUE(slots().empty()) << "a slot shows the card of a failed enrolment";

    const SignatureRoad::Run retried = enrol("a1", "alice", "alice-once");

    EXPECT_TRUE(retried.succeeded()) << retried.err << road->report();
    const json ended = json::parse(retried.out, nullptr, false);
    EXPECT_TRUE(ended.is_object() && ended.value("state", "") == "done") << retried.out << retried.err;
    const std::vector<CardData> shown = slots();
    ASSERT_EQ(shown.size(), 1u) << road->report();
    EXPECT_EQ(shown[0].path, "/cards/a1");
    EXPECT_EQ(shown[0].accountId, "alice");
    ASSERT_EQ(shown[0].keys.size(), 1u);
    EXPECT_EQ(shown[0].keys[0].certificate,
              RepoClient::fromBase64(service.model().account("alice")->keys[0].certificate));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RetryAfterAFailure,
    testing::Values(FailedFirst{"UnknownAccount", "alcie", "alice-once", "[404] Not Found"},
                    FailedFirst{"RefusedToken", "alice", "wrong", "[401] Unauthorized"},
                    FailedFirst{"AnotherAccountsRefusedToken", "bob", "wrong", "[401] Unauthorized"}),
    [](const testing::TestParamInfo<FailedFirst>& info) { return std::string(info.param.name); });

struct TakenCard {
    const char* name;
    std::string firstAccount;
    std::string firstToken;
    bool underWay;  // the first enrolment is placed and left pending at the service
    std::string why;
    friend void PrintTo(const TakenCard& taken, std::ostream* os) { *os << taken.name; }
};

class TakenCardName : public Enrolment, public testing::WithParamInterface<TakenCard> {};

// A card that an enrolment filled, or whose enrolment has not ended, is left as it is, with a word on
// what to do.
TEST_P(TakenCardName, IsRefusedWithItsReasonAndLeftAsItWas) {
    ASSERT_TRUE(road->started()) << road->report();
    const TakenCard& taken = GetParam();
    Companion companion;
    if (taken.underWay) {
        service.model().setPollStates(taken.firstAccount, {1});
        ASSERT_TRUE(companion.create("/cards/a1", {{"accountData", {{"accountId", taken.firstAccount}}},
                                                   {"provider", "/providers/Tavrel"},
                                                   {"syncStatus", "out_of_sync"}}));
        ASSERT_TRUE(
            companion.create("/cards/a1/data_transactions/1",
                             {{"authorization", taken.firstToken}, {"card", "/cards/a1"}, {"state", "new"}}));
    } else {
        enrol("a1", taken.firstAccount, taken.firstToken);
    }

    const SignatureRoad::Run refused = enrol("a1", "alice", "alice-once");

    EXPECT_TRUE(failed(refused)) << road->report();
    EXPECT_EQ(refused.err, "companion: the card /cards/a1 " + taken.why + "\n");
    EXPECT_EQ(refused.out, "");
    // The server's account checks may still be writing the card; the account is what it keeps.
    const json card = companion.dataOf("/cards/a1");
    EXPECT_EQ(card.is_object() ? card["accountData"]["accountId"] : json(), taken.firstAccount)
        << card.dump();
    EXPECT_EQ(companion.namesBelow("/cards/a1", "data_transactions").size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TakenCardName,
    testing::Values(TakenCard{"EnrolledForAnotherAccount", "bob", "bob-once", false,
                              "exists for another account or provider; choose another --card"},
                    TakenCard{"EnrolledForThisAccount", "alice", "alice-once", false,
                              "is enrolled already; choose another --card"},
                    TakenCard{"EnrolmentUnderWay", "bob", "bob-once", true,
                              "has an enrolment under way; wait for its end or choose another --card"}),
    [](const testing::TestParamInfo<TakenCard>& info) { return std::string(info.param.name); });

}  // namespace
