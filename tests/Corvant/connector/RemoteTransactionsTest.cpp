/*
 * Drives the remote side of a transaction against a fake service: creating it, polling it until an
 * outcome, and removing it. A table of scripted states and faults fixes, for each kind of answer,
 * the result, the error text, the final state, the number of requests, the pauses and the log
 * line. Polling in that table runs on a recording clock, so its deadline is reached without
 * waiting; the test of a stop uses the harness's own clock.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "ConnectorHarness.h"
#include "Corvant/connector/RemoteTransactions.h"
#include "Corvant/tavrel/AuthDataTransaction.h"
#include "Corvant/tavrel/GetAccountData.h"
#include "RecordingClock.h"
#include "testing/fake-signing-service/parseErrorOf.h"

namespace {

using namespace connectortest;
using namespace std::chrono_literals;

const std::string pollPath = "/Quillora/accounts/acc/account-data-transactions/.*";

// The fake with account "acc" whose transactions report `script`, one state per poll.
void prepare(ConnectorHarness& harness, std::vector<int> script) {
    // The last state of a script repeats: a script of one state serves eighteen polls in the
    // deadline cases. The single token "tok" is what open spends to create the transaction.
    fake::FakeAccount account;
    account.id = "acc";
    account.pollStates = std::move(script);
    harness.fake.model().addAccount(account);
    harness.fake.model().addOneTimeToken("acc", "tok");
}

// Creates the transaction that a test then polls and returns its id. EXPECT_TRUE is used because
// the ASSERT macros of GoogleTest work only in functions that return void.
std::string open(ConnectorHarness& harness, Poco::Net::HTTPClientSession& session) {
    RemoteTransactions remote(harness.context.logger, connectorName, harness.context.polling);
    tavrel::AuthDataTransaction create("acc", "tok");
    tavrel::DataTransaction created;
    std::string error;
    EXPECT_TRUE(remote.tavrelCreateTransaction(session, create, created, error)) << error;
    return created.id;
}

// With occurrence 0 the rule already applies to the first poll; with 2 the first answer stays as
// scripted and the second is hit.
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

// Answers only long after the 300 ms session time-out the test sets.
fake::FaultRule stalledPoll() {
    fake::FaultRule rule = pollFault();
    rule.delayMs = 1500;
    return rule;
}

// An empty optional leaves that part of the answer to the fake, so a bad body can come with a
// normal status.
fake::FaultRule pollAnswer(std::optional<int> status, std::optional<std::string> body, int occurrence = 0) {
    fake::FaultRule rule = pollFault(occurrence);
    rule.status = status;
    rule.body = std::move(body);
    return rule;
}

TEST(RemoteTransactionsTest, PollingEndsAsTheAnswersSay) {
    // The bracket is left open because each case that uses the prefix adds the failing step and
    // closes it.
    const std::string prefix = "[TavrelSubsystem::Connector::tavrelProcessTransaction";
    // The harness polls with a first pause of 200 ms, later ones of 50 ms and a deadline of 1 s,
    // measured on a clock where only the pauses and the answers take time.
    using Pauses = std::vector<std::chrono::milliseconds>;
    // 200 ms and sixteen times 50 ms make exactly the deadline of 1 s. With a poll before the
    // first pause and one after each of the 17 pauses, that is 18 GETs: after the 17th the clock
    // shows 950 ms and polling goes on, after the 18th it shows 1000 ms and polling ends.
    const Pauses untilTheDeadline = [] {
        Pauses pauses{200ms};
        pauses.insert(pauses.end(), 16, 50ms);
        return pauses;
    }();
    const struct {
        std::string name;
        std::vector<int> script;
        std::optional<fake::FaultRule> fault;
        bool result;
        // For state 5 a description would come first, then the code as text, then a fixed
        // sentence; state 3 without a description gives NOTAUTHORIZED.
        std::string error;
        // The service's last state, with two exceptions: 99 after a time-out, and 5 when the very
        // first request fails. A later failure keeps the state already received, hence 0 in the
        // last case.
        int finalState;
        std::size_t gets;
        Pauses pauses;
        std::string logLine;  // the one error line of a failed request
        // With 1 s the first answer already arrives at the deadline. Its state 4 is then not
        // accepted, which shows that the deadline is checked before the state.
        std::chrono::milliseconds perAnswer = 0ms;
        bool shortSessionTimeout = false;
    } cases[] = {
        {"done at once", {4}, {}, true, "", 4, 1, {}, ""},
        {"pending, pending, done", {0, 1, 4}, {}, true, "", 4, 3, {200ms, 50ms}, ""},
        {"not authorised, described",
         {3},
         patchedPoll({{"errorDescription", "x"}}),
         false,
         "x",
         3,
         1,
         {},
         ""},
        {"not authorised", {3}, {}, false, "NOTAUTHORIZED", 3, 1, {}, ""},
        {"error with a code only", {5}, patchedPoll({{"errorCode", 7}}), false, "7", 5, 1, {}, ""},
        {"error without details", {5}, {}, false, "ERROR Tavrel unexpected response", 5, 1, {}, ""},
        {"unknown state", {42}, {}, false, "TIMEOUT", 99, 18, untilTheDeadline, ""},
        {"negative state", {-1}, {}, false, "TIMEOUT", 99, 18, untilTheDeadline, ""},
        {"done after the deadline", {4}, {}, false, "TIMEOUT", 99, 1, {}, "", 1s},
        {"answer is not JSON",
         {4},
         pollAnswer({}, "not json"),
         false,
         "[3] " + fake::parseErrorOf("not json"),
         5,
         1,
         {},
         prefix + " json parse]  [3] " + fake::parseErrorOf("not json")},
        {"answer is an HTTP error",
         {4},
         pollAnswer(500, {}),
         false,
         "[1] [500] Internal Server Error",
         5,
         1,
         {},
         prefix + " HTTP error]  [1] [500] Internal Server Error"},
        {"no answer in time",
         {4},
         stalledPoll(),
         false,
         "[2] TimeoutException Timeout",
         5,
         1,
         {},
         "TavrelSubsystem::Connector::tavrelProcessTransaction timeout]  [2] TimeoutException Timeout",
         0ms,
         true},
        {"failure after a pending answer",
         {0},
         pollAnswer(503, {}, 2),
         false,
         "[1] [503] Service Unavailable",
         0,
         2,
         {200ms},
         prefix + " HTTP error]  [1] [503] Service Unavailable"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ConnectorHarness harness;
        prepare(harness, c.script);
        if (c.fault) harness.fake.model().addFault(*c.fault);
        // A new clock for each case, since its first reading is free of charge and its pauses add
        // up. It has to be in the context before the polling settings are handed to
        // RemoteTransactions.
        const auto clock = std::make_shared<RecordingClock>(c.perAnswer);
        harness.context.polling.clock = clock;
        const auto session = harness.context.newSession();
        const std::string id = open(harness, *session);
        // Set only after the transaction was created, so that the 300 ms bind the polls alone.
        // This time-out runs in real time, not on the recording clock.
        if (c.shortSessionTimeout) session->setTimeout(Poco::Timespan(0, 300000));

        RemoteTransactions remote(harness.context.logger, connectorName, harness.context.polling);
        tavrel::GetAccountData poll("acc", id);
        tavrel::AccountData data;
        std::string error;
        EXPECT_EQ(remote.tavrelProcessTransaction(*session, poll, data, error), c.result);

        EXPECT_EQ(error, c.error);
        EXPECT_EQ(static_cast<int>(data.state), c.finalState);
        EXPECT_EQ(harness.requestCount("GET", pollPath), c.gets);
        EXPECT_EQ(clock->pauses(), c.pauses);
        const auto errorLines = harness.logLines("tavrelProcessTransaction");
        if (c.logLine.empty()) {
            EXPECT_TRUE(errorLines.empty());
        } else {
            ASSERT_EQ(errorLines.size(), 1u);
            EXPECT_EQ(errorLines[0], c.logLine);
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
    // Well beyond the 30 s pause, so that the deadline cannot end the polling before the stop
    // does.
    harness.context.polling.deadline = 120s;
    // It stays true from the third check on: the third ends the pause, one more GET follows, and
    // the fourth check, after that answer, raises the stop.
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
    // The stop is reported twice, in the exception and in the error argument.
    EXPECT_EQ(error, "[Quillora Tavrel Connector Subsystem] shutdown.");
    EXPECT_EQ(harness.requestCount("GET", pollPath), 2u) << "one GET before the stop, one right after it";
    EXPECT_EQ(checks, 4) << "the pause ended at the check that found the stop";
    // A hang guard: the pause that was cut short was to last 30 s.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 15s);
}

TEST(RemoteTransactionsTest, RefusedCreationAndFailedRemovalAreLogged) {
    ConnectorHarness harness;
    prepare(harness, {4});
    const auto session = harness.context.newSession();
    RemoteTransactions remote(harness.context.logger, connectorName, harness.context.polling);

    tavrel::AuthDataTransaction create("acc", "wrong");
    tavrel::DataTransaction created;
    // A starting text that must be overwritten shows that a refusal really sets the error.
    std::string error = "untouched";
    EXPECT_FALSE(remote.tavrelCreateTransaction(*session, create, created, error));
    EXPECT_EQ(error, "[1] [401] Unauthorized");
    EXPECT_EQ(
        harness.logLines("[TavrelSubsystem::Connector::tavrelCreateTransaction]  [1] [401] Unauthorized")
            .size(),
        1u);

    // Removal returns nothing to its caller, so the log is where its failure shows: one line with
    // the id and one with the reason.
    remote.tavrelRemoveTransaction(*session, "acc", tavrel::TransactionKind::AccountData, "adt-404");
    EXPECT_EQ(harness.logLines("[TavrelSubsystem::Connector::tavrelRemoveTransaction]  adt-404").size(), 1u);
    EXPECT_EQ(harness.logLines("[TavrelSubsystem::Connector::tavrelRemoveTransaction]  [4] Not Found").size(),
              1u);
}

}  // namespace
