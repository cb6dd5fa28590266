/*
 * Runs the connector inside a subsystem test bed against a fake signing service. For each case a
 * transaction node is written and its creation published; the connector picks it up, and the test
 * waits for the final state stored in that node. A handler subclass notes the card paths handed to
 * the check that follows, which shows whether the transaction was accepted. The service address,
 * the delays and the handlers are all set before the app starts, and nodes are written only once
 * the connector reports itself available.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "Corvant/connector/ConnectorHandlers.h"
#include "Corvant/connector/TavrelSubsystem.h"
#include "FakeSigningService.h"
#include "RsaKey.h"
#include "testing/subsystemtestbed/SubsystemTestBed.h"

namespace subsystemtest {
namespace {

using nlohmann::json;

const std::string accountId = "ab12cd34ef";
const std::string token = "tok-1a2b3c";
const std::string transactionPath = "/cards/c1/data_transactions/5";

// The connector's own handlers, but the account check after a transaction only noted.
class NotedChecks : public ConnectorHandlers {
public:
    // Takes the place of the real check, so no further work follows the transaction. The lock is
    // needed because the connector may append while the test thread reads.
    void checkAfterTransaction(TavrelSubsystem&, const std::string& cardPath) override {
        const std::lock_guard<std::mutex> lock(mutex);
        checked.push_back(cardPath);
    }
    // Returns a copy, so the caller compares it without holding the lock.
    std::vector<std::string> checks() const {
        const std::lock_guard<std::mutex> lock(mutex);
        return checked;
    }

private:
    mutable std::mutex mutex;
    std::vector<std::string> checked;
};

TEST(ConnectorHandlers, AccountDataTransactionsAreCompletedAndOnlyAcceptedOnesChecked) {
    // Names this provider although it is no card, so the provider alone must not get it accepted.
    // The extra member would reveal an overwrite.
    const json foreign = {{"provider", "/providers/Tavrel"}, {"keep", true}};
    const struct {
        std::string name;
        std::string card;
        std::string finalState;
        std::vector<std::string> checks;
    } cases[] = {
        {"a card of this provider", "/cards/c1", "done", {"/cards/c1"}},
        {"a reader named as the card", "/readers/x", "error", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake::FakeSigningService fake;
        fake::FakeAccount account;
        account.id = accountId;
        fake.model().addAccount(account);
        fake.model().addOneTimeToken(accountId, token);

        SubsystemTestBed bed;
        bed.app.config().setString("tavrel.uri", "http://127.0.0.1:" + std::to_string(fake.port()) + "/");
        bed.app.config().setInt("tavrel.transaction.delay.first", 20);
        bed.app.config().setInt("tavrel.transaction.delay.next", 20);
        TavrelSubsystem& connector = bed.addServerPart<TavrelSubsystem>();
        auto handlers = std::make_shared<NotedChecks>();
        connector.setHandlers(handlers);
        bed.app.start();
        ASSERT_TRUE(bed.joinSubsystem(connectorProcessing));
        ASSERT_TRUE(eventually([&] { return connector.is_available(); }));

        bed.write("/readers/x", foreign.dump());
        bed.write("/cards/c1", json{{"accountData", {{"accountId", accountId}}},
                                    {"provider", "/providers/Tavrel"},
                                    {"syncStatus", "out_of_sync"}}
                                   .dump());
        bed.write(transactionPath, json{{"authorization", token}, {"card", c.card}, {"state", "new"}}.dump());
        bed.publish(transactionPath, "creation");
        // Parsing without exceptions turns missing or unreadable text into a value that is no
        // object, so the wait goes on instead of throwing.
        ASSERT_TRUE(eventually([&] {
            const json node = json::parse(bed.read(transactionPath), nullptr, false);
            return node.is_object() && node.value("state", "") == c.finalState;
        }));
        // The final state can be visible before the handler has been called, so the bed is settled
        // before the notes are compared.
        ASSERT_TRUE(bed.settle({connectorProcessing}));

        EXPECT_EQ(handlers->checks(), c.checks);
        if (c.finalState == "error") {
            EXPECT_EQ(bed.read("/readers/x"), foreign.dump());
            EXPECT_TRUE(fake.model().requests("", "/Quillora/accounts/.*").empty());
        } else {
            EXPECT_EQ(json::parse(bed.read("/cards/c1"))["syncStatus"], "synchronized");
            EXPECT_EQ(json::parse(bed.read("/readers/x"))["card"], "/cards/c1") << "the only, free, reader";
        }
    }
}

}  // namespace
}  // namespace subsystemtest
