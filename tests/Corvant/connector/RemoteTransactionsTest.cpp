#include <gtest/gtest.h>

#include <stdexcept>

#include "ConnectorHarness.h"
#include "Corvant/connector/RemoteTransactions.h"
#include "Corvant/tavrel/AuthDataTransaction.h"
#include "Corvant/tavrel/GetAccountData.h"

namespace {

using namespace connectortest;
using namespace std::chrono_literals;

const std::string pollPath = "/Quillora/accounts/acc/account-data-transactions/.*";

// The fake with account "acc" whose transactions report `script`, one state per poll.
void prepare(ConnectorHarness& harness, std::vector<int> script) {
    fake::FakeAccount account;
    account.id = "acc";
    account.pollStates = std::move(script);
    harness.fake.model().addAccount(account);
    harness.fake.model().addOneTimeToken("acc", "tok");
}

std::string open(ConnectorHarness& harness, Poco::Net::HTTPClientSession& session) {
    RemoteTransactions remote(harness.context.logger, connectorName, harness.context.polling);
    tavrel::AuthDataTransaction create("acc", "tok");
    tavrel::DataTransaction created;
    std::string error;
    EXPECT_TRUE(remote.tavrelCreateTransaction(session, create, created, error)) << error;
    return created.id;
}

std::vector<std::chrono::milliseconds> gapsBetween(const std::vector<fake::RecordedRequest>& requests) {
    std::vector<std::chrono::milliseconds> gaps;
    for (std::size_t i = 1; i < requests.size(); ++i)
        gaps.push_back(
            std::chrono::duration_cast<std::chrono::milliseconds>(requests[i].time - requests[i - 1].time));
    return gaps;
}

fake::FaultRule pollFault(int occurrence = 0) {
    fake::FaultRule rule;
    rule.method = "GET";
    rule.pathPattern = pollPath;
    rule.occurrence = occurrence;
    return rule;
}

fake::FaultRule patchedPoll(json patch) {
    fake::FaultRule rule = pollFault();
    rule.bodyPatch = std::move(patch);
    return rule;
}

fake::FaultRule delayedPoll(int milliseconds) {
    fake::FaultRule rule = pollFault();
    rule.delayMs = milliseconds;
    return rule;
}

fake::FaultRule pollAnswer(std::optional<int> status, std::optional<std::string> body, int occurrence = 0) {
    fake::FaultRule rule = pollFault(occurrence);
    rule.status = status;
    rule.body = std::move(body);
    return rule;
}

std::string parseErrorOf(const std::string& text) {
    json parsed;
    try {
        parsed = json::parse(text);
    } catch (const json::exception& e) {
        return e.what();
    }
    return {};
}

TEST(RemoteTransactionsTest, PollingEndsAsTheAnswersSay) {
    const std::string prefix = "[TavrelSubsystem::Connector::tavrelProcessTransaction";
    const struct {
        std::string name;
        std::vector<int> script;
        std::optional<fake::FaultRule> fault;
        bool result;
        std::string error;
        int finalState;
        std::size_t minGets, maxGets;
        std::string logLine;  // the one error line of a failed request
        bool shortSessionTimeout = false;
    } cases[] = {
        {"done at once", {4}, {}, true, "", 4, 1, 1, ""},
        {"pending, pending, done", {0, 1, 4}, {}, true, "", 4, 3, 3, ""},
        {"not authorised, described", {3}, patchedPoll({{"errorDescription", "x"}}), false, "x", 3, 1, 1, ""},
        {"not authorised", {3}, {}, false, "NOTAUTHORIZED", 3, 1, 1, ""},
        {"error with a code only", {5}, patchedPoll({{"errorCode", 7}}), false, "7", 5, 1, 1, ""},
        {"error without details", {5}, {}, false, "ERROR Tavrel unexpected response", 5, 1, 1, ""},
        {"unknown state", {42}, {}, false, "TIMEOUT", 99, 2, 100, ""},
        {"negative state", {-1}, {}, false, "TIMEOUT", 99, 2, 100, ""},
        {"done after the deadline", {4}, delayedPoll(1200), false, "TIMEOUT", 99, 1, 1, ""},
        {"answer is not JSON",
         {4},
         pollAnswer({}, "not json"),
         false,
         "[3] " + parseErrorOf("not json"),
         5,
         1,
         1,
         prefix + " json parse]  [3] " + parseErrorOf("not json")},
        {"answer is an HTTP error",
         {4},
         pollAnswer(500, {}),
         false,
         "[1] [500] Internal Server Error",
         5,
         1,
         1,
         prefix + " HTTP error]  [1] [500] Internal Server Error"},
        {"no answer in time",
         {4},
         delayedPoll(1500),
         false,
         "[2] TimeoutException Timeout",
         5,
         1,
         1,
         "TavrelSubsystem::Connector::tavrelProcessTransaction timeout]  [2] TimeoutException Timeout",
         true},
        {"failure after a pending answer",
         {0},
         pollAnswer(503, {}, 2),
         false,
         "[1] [503] Service Unavailable",
         0,
         2,
         2,
         prefix + " HTTP error]  [1] [503] Service Unavailable"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ConnectorHarness harness;
        prepare(harness, c.script);
        if (c.fault) harness.fake.model().addFault(*c.fault);
        const auto session = harness.context.newSession();
        const std::string id = open(harness, *session);
        if (c.shortSessionTimeout) session->setTimeout(Poco::Timespan(0, 300000));

        RemoteTransactions remote(harness.context.logger, connectorName, harness.context.polling);
        tavrel::GetAccountData poll("acc", id);
        tavrel::AccountData data;
        std::string error;
        EXPECT_EQ(remote.tavrelProcessTransaction(*session, poll, data, error), c.result);

        EXPECT_EQ(error, c.error);
        EXPECT_EQ(static_cast<int>(data.state), c.finalState);
        const auto gets = harness.fake.model().requests("GET", pollPath);
        EXPECT_GE(gets.size(), c.minGets);
        EXPECT_LE(gets.size(), c.maxGets);
        const auto errorLines = harness.logLines("tavrelProcessTransaction");
        if (c.logLine.empty()) {
            EXPECT_TRUE(errorLines.empty());
        } else {
            ASSERT_EQ(errorLines.size(), 1u);
            EXPECT_EQ(errorLines[0], c.logLine);
        }
        const auto gaps = gapsBetween(gets);
        if (c.script.size() == 3) {
            ASSERT_EQ(gaps.size(), 2u);
            EXPECT_GE(gaps[0], 200ms);
            EXPECT_GE(gaps[1], 50ms);
        }
    }
}

TEST(RemoteTransactionsTest, StopCutsThePauseShortAndTheNextAnswerRaisesIt) {
    ConnectorHarness harness;
    prepare(harness, {0});
    // The first check follows the first answer and the second opens the pause; the stop turns up
    // at the third, with the pause under way. Counting checks rather than watching requests keeps
    // the stop from racing the first answer.
    int checks = 0;
    harness.context.polling.firstPause = 30s;
    harness.context.polling.deadline = 120s;
    harness.context.polling.stopping = [&checks] { return ++checks >= 3; };
    const auto session = harness.context.newSession();
    const std::string id = open(harness, *session);

    RemoteTransactions remote(harness.context.logger, connectorName, harness.context.polling);
    tavrel::GetAccountData poll("acc", id);
    tavrel::AccountData data;
    std::string error;
    const auto start = std::chrono::steady_clock::now();
    try {
        remote.tavrelProcessTransaction(*session, poll, data, error);
        ADD_FAILURE() << "no stop raised";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "[Quillora Tavrel Connector Subsystem] shutdown.");
    }
    EXPECT_EQ(error, "[Quillora Tavrel Connector Subsystem] shutdown.");
    EXPECT_EQ(harness.requestCount("GET", pollPath), 2u) << "one GET before the stop, one right after it";
    EXPECT_LT(std::chrono::steady_clock::now() - start, 15s) << "the 30 s pause was not cut short";
}

TEST(RemoteTransactionsTest, RefusedCreationAndFailedRemovalAreLogged) {
    ConnectorHarness harness;
    prepare(harness, {4});
    const auto session = harness.context.newSession();
    RemoteTransactions remote(harness.context.logger, connectorName, harness.context.polling);

    tavrel::AuthDataTransaction create("acc", "wrong");
    tavrel::DataTransaction created;
    std::string error = "untouched";
    EXPECT_FALSE(remote.tavrelCreateTransaction(*session, create, created, error));
    EXPECT_EQ(error, "[1] [401] Unauthorized");
    EXPECT_EQ(
        harness.logLines("[TavrelSubsystem::Connector::tavrelCreateTransaction]  [1] [401] Unauthorized")
            .size(),
        1u);

    remote.tavrelRemoveTransaction(*session, "acc", tavrel::TransactionKind::AccountData, "adt-404");
    EXPECT_EQ(harness.logLines("[TavrelSubsystem::Connector::tavrelRemoveTransaction]  adt-404").size(), 1u);
    EXPECT_EQ(harness.logLines("[TavrelSubsystem::Connector::tavrelRemoveTransaction]  [4] Not Found").size(),
              1u);
}

}  // namespace
