#include <gtest/gtest.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <thread>

#include "FakeSigningService.h"
#include "RepoClient/RepoClient.h"
#include "companion/Companion.h"
#include "companion/CompanionSigner.h"
#include "testing/corvant/RepositoryServer.h"
#include "testing/signingroad/EnrolledRoad.h"
#include "testing/signingroad/SignatureCheck.h"
#include "testing/support/within.h"

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Only to catch a hang: without an approval a request would wait this long.
constexpr auto hangBound = 60s;

TEST(CompanionServe, ApprovesARequestPlacedBeforeItStarted) {
    testsupport::EnrolledRoad::Settings settings;
    settings.approving = false;
    testsupport::EnrolledRoad enrolled(settings);
    RepoClient::Limits limits;
    limits.signatureLimit = hangBound;
    const auto client = RepoClient::create(limits);
    ASSERT_TRUE(client);
    CardData card = enrolled.card();
    const RepoClient::Bytes hash = testsupport::sha256Of("placed before the companion started");
    std::string request;
    ASSERT_TRUE(client->CreateSignatureRequest(card, card.keys[0].keyId, tavrel::CryptoMechanism{0x40},
                                               "test", hash, request));

    ASSERT_TRUE(enrolled.road().startSigner({"--auth", "STT s1"})) << enrolled.road().report();
    json node;
    ASSERT_TRUE(client->GetSignature(request, node)) << enrolled.road().report();
    const json& data = node["data"];
    ASSERT_EQ(data.value("state", ""), "done") << node.dump();
    EXPECT_TRUE(testsupport::verifiesServiceSignature(card.keys[0].certificate, hash,
                                                      RepoClient::fromBase64(data.value("value", "")), 0x40));
}

struct ServerStop {
    const char* name;
    bool signaturePending;  // at the service, its sign transaction being polled by the server
    friend void PrintTo(const ServerStop& stop, std::ostream* os) { *os << stop.name; }
};

class CompanionServeAtAServerStop : public testing::TestWithParam<ServerStop> {};

// A server started after the one that stopped has other ports: a companion that went on would answer
// none of its requests, and nobody would see why. A signature pending at the service is failed by the
// stopping server, which then answers no read of that news: the stop notice that follows ends the
// companion all the same (that it does so without waiting for that read's reply is shown below, by
// the order of events rather than by a clock).
TEST_P(CompanionServeAtAServerStop, EndsPromptlyWithALine) {
    testsupport::EnrolledRoad enrolled({});
    testsupport::SignatureRoad& road = enrolled.road();
    if (GetParam().signaturePending) {
        enrolled.service().model().setPollStates("acc1", {1});
        Companion watcher;
        const auto client = RepoClient::create();
        ASSERT_TRUE(client);
        CardData card = enrolled.card();
        std::string request;
        ASSERT_TRUE(client->CreateSignatureRequest(card, card.keys[0].keyId, tavrel::CryptoMechanism{0x40},
                                                   "test", testsupport::sha256Of("pending"), request));
        const auto polled = [](const json& data) { return data.value("state", "") == "processing"; };
        ASSERT_TRUE(
            watcher.waitFor(std::regex("^/cards/c1/sign_transactions/[0-9]+$"), "update", polled, hangBound))
            << road.report();
    }

    road.server().signal(SIGINT);
    ASSERT_TRUE(road.server().waitForExit()) << road.report();
    const testsupport::SignatureRoad::Run signer = road.waitForSigner(hangBound);

    ASSERT_TRUE(signer.status) << "the companion went on\n" << road.report();
    EXPECT_TRUE(WIFEXITED(*signer.status) && WEXITSTATUS(*signer.status) == 1)
        << "wait status " << *signer.status;
    EXPECT_EQ(signer.err, "companion: the server stopped; start companion serve again once it runs\n");
}

INSTANTIATE_TEST_SUITE_P(Cases, CompanionServeAtAServerStop,
                         testing::Values(ServerStop{"NothingPending", false},
                                         ServerStop{"ASignaturePending", true}),
                         [](const testing::TestParamInfo<ServerStop>& info) {
                             return std::string(info.param.name);
                         });

// The server's stop notice is the frame of a created "/SHUTDOWN"; a client's creation of that node
// sends the same frame while the server still answers: the server's reply to another client shows
// that it would answer the companion too.
TEST(CompanionRequests, FailAtOnceOnceTheServerAnnouncesItsStop) {
    const testsupport::RepositoryServer server;
    Companion announced;
    RepoClient::Limits unsubscribed;
    unsubscribed.subscribeAtFirstUse = true;
    const auto other = RepoClient::create(unsubscribed);
    ASSERT_TRUE(other);
    ASSERT_TRUE(announced.read("/"));
    json result;

    ASSERT_TRUE(other->send_request(
        RepoClient::get_id(), "create",
        {{"subject", NotificationRecorder::serverStopSubject}, {"data", json::object()}}, result));
    ASSERT_TRUE(announced.notifications().waitFor(std::regex(NotificationRecorder::serverStopSubject),
                                                  "creation", hangBound));

    EXPECT_FALSE(announced.read("/"));
    EXPECT_TRUE(other->send_request(RepoClient::get_id(), "read", {{"subject", "/"}}, result));
}

// How many of the card's sign transactions answer each request.
std::map<std::string, int> answersPerRequest(Companion& companion, const std::string& card) {
    std::map<std::string, int> answers;
    for (const std::string& name : companion.namesBelow(card, "sign_transactions")) {
        const json node = companion.read(card + "/sign_transactions/" + name).value_or(json());
        const json data = node.is_object() ? node.value("data", json()) : json();
        for (const json& signature :
             data.is_object() ? data.value("signatures", json::array()) : json::array())
            ++answers[signature.value("reference", "")];
    }
    return answers;
}

// True once a sign transaction of the card answers the request.
bool awaitAnswer(Companion& companion, const std::string& card, const std::string& request) {
    static const std::regex transaction("^/cards/[^/]+/sign_transactions/[0-9]+$");
    const auto giveUp = std::chrono::steady_clock::now() + hangBound;
    while (answersPerRequest(companion, card).count(request) == 0) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(giveUp - std::chrono::steady_clock::now());
        if (left <= 0ms) return false;
        companion.notifications().waitFor(transaction, "creation", left);
    }
    return true;
}

// A request placed once the signer has subscribed, but before it serves, is both found waiting and
// announced. Without a connector, nothing finishes the transactions: every request stays "new".
TEST(CompanionSigner, AnswersARequestBothFoundWaitingAndAnnouncedOnce) {
    const testsupport::RepositoryServer server;
    const std::string card = "/cards/c1";
    const std::string waiting = card + "/signatures/1";
    const std::string later = card + "/signatures/2";
    Companion signerSide;
    Companion testSide;
    ASSERT_TRUE(testSide.create(waiting, {{"state", "new"}}));

    CompanionSigner signer(signerSide, "STT s1", CompanionSigner::Policy::Approve);
    std::atomic<bool> stop{false};
    std::thread serving([&] { signer.serve(std::chrono::steady_clock::now() + hangBound, stop); });
    // The first answer comes from the signer's look at the waiting requests, which is then over;
    // once the later request, announced after the first, is answered, so is the first one's
    // announcement.
    const bool answered = awaitAnswer(testSide, card, waiting) &&
                          testSide.create(later, {{"state", "new"}}) && awaitAnswer(testSide, card, later);
    stop = true;
    serving.join();

    ASSERT_TRUE(answered);
    EXPECT_EQ(answersPerRequest(testSide, card), (std::map<std::string, int>{{waiting, 1}, {later, 1}}));
}

struct Restart {
    const char* name;
    bool finishedBefore;  // whether the transaction is final before the second signer starts
    json outcome;         // the transaction's final patch, as the server writes it
    json completed;       // the request's data once the signer has completed it
    friend void PrintTo(const Restart& restart, std::ostream* os) { *os << restart.name; }
};

class CompanionSignerRestart : public testing::TestWithParam<Restart> {};

// A signer stopped after it answered a request but before the request's state changed leaves the
// request "new"; the next one completes it from the first's transaction and places none of its own,
// which would have the service sign twice. Without a connector, the test finishes the transaction.
TEST_P(CompanionSignerRestart, CompletesTheRequestFromTheTransactionOfTheEarlierSigner) {
    const testsupport::RepositoryServer server;
    const std::string card = "/cards/c1";
    const std::string request = card + "/signatures/1";
    Companion testSide;
    ASSERT_TRUE(testSide.create(request, {{"state", "new"}}));
    std::atomic<bool> stop{false};
    {
        Companion firstSide;
        CompanionSigner first(firstSide, "STT s1", CompanionSigner::Policy::Approve);
        std::thread serving([&] { first.serve(std::chrono::steady_clock::now() + hangBound, stop); });
        const bool answered = awaitAnswer(testSide, card, request);
        stop = true;
        serving.join();
        ASSERT_TRUE(answered);
    }
    const std::vector<std::string> transactions = testSide.namesBelow(card, "sign_transactions");
    ASSERT_EQ(transactions.size(), 1u);
    const std::string transaction = card + "/sign_transactions/" + transactions[0];
    const auto finish = [&] { return testSide.patch(transaction, GetParam().outcome).has_value(); };
    if (GetParam().finishedBefore) {
        ASSERT_TRUE(finish());
    }

    Companion secondSide;
    CompanionSigner second(secondSide, "STT s1", CompanionSigner::Policy::Approve);
    stop = false;
    // A time already past: its look at the waiting requests, and no more.
    second.serve(std::chrono::steady_clock::now(), stop);
    EXPECT_EQ(answersPerRequest(testSide, card), (std::map<std::string, int>{{request, 1}}));
    if (!GetParam().finishedBefore) {
        ASSERT_TRUE(finish());
    }
    std::thread serving([&] { second.serve(std::chrono::steady_clock::now() + hangBound, stop); });
    json data;
    const bool completed = testsupport::within(hangBound, [&] {
        const json node = testSide.read(request).value_or(json());
        data = node.is_object() ? node.value("data", json()) : json();
        return data.is_object() && data.value("state", "") != "new";
    });
    stop = true;
    serving.join();

    EXPECT_TRUE(completed) << data.dump();
    EXPECT_EQ(data, GetParam().completed);
    EXPECT_EQ(answersPerRequest(testSide, card), (std::map<std::string, int>{{request, 1}}));
}

const json signed_ = {
    {"state", "done"},
    {"signatures", {{{"reference", "/cards/c1/signatures/1"}, {"result", {{"value", "c2ln"}}}}}}};
const json refused = {{"state", "error"}, {"error", {{"code", 9}, {"description", "refused"}}}};

INSTANTIATE_TEST_SUITE_P(Cases, CompanionSignerRestart,
                         testing::Values(Restart{"OpenAtTheRestart", false, signed_, {{"state", "done"}}},
                                         Restart{"DoneBeforeTheRestart", true, signed_, {{"state", "done"}}},
                                         Restart{"FailedBeforeTheRestart", true, refused, refused}),
                         [](const testing::TestParamInfo<Restart>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
