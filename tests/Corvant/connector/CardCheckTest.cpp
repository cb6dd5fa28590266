/*
 * Runs the Tavrel connector against a fake signing service and checks what it does to cards in the
 * database. RunningConnector puts the fake, the test bed, the connector and a subscriber together;
 * a test writes nodes, announces a change and waits until the connector has settled. It then
 * compares the stored card, the requests the fake received and the update frames the subscriber
 * saw. One test covers cards placed in a reader, the other the check that follows an account data
 * transaction.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "ConnectorHarness.h"
#include "Corvant/connector/TavrelSubsystem.h"
#include "FakeSigningService.h"
#include "testing/subsystemtestbed/SubsystemTestBed.h"

namespace subsystemtest {
namespace {

using nlohmann::json;

const std::string cardPath = "/cards/c1";
const std::string readerPath = "/readers/R0";
// A pattern, not a path: [^/]+ stands for one path segment, so status requests are counted
// whatever account they ask for.
const std::string accountStatus = "/Quillora/accounts/[^/]+/account-status";

// Differs from account() on purpose. "AB01" is written in capitals where the account has "ab01",
// so key ids must match regardless of case; and the mark sits on "cd02", while the account lists
// "ab01". A full check therefore has one mark to set and one to remove.
json placedCard() {
    return json::parse(
        R"({"accountData":{"accountId":"acc1"},"changeCounter":5,"keys":[{"keyId":"AB01"},)"
        R"({"keyId":"cd02","useCountBelowLimit":true}],"provider":"/providers/Tavrel","syncStatus":"synchronized"})");
}

// The account behind the card: change counter 5, key "ab01" listed as below its use limit.
fake::FakeAccount account(std::uint64_t changeCounter = 5) {
    fake::FakeAccount account;
    account.id = "acc1";
    account.changeCounter = changeCounter;
    account.keys = {fake::FakeKey{"ab01", connectortest::sharedKey(0)},
                    fake::FakeKey{"cd02", connectortest::sharedKey(1)}};
    account.keys[0].useCountBelowLimit = true;
    return account;
}

// A started connector that does its work at the fake, with a subscriber that sees what it announces.
class RunningConnector {
public:
    RunningConnector() {
        for (const char* variable : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy",
                                     "ALL_PROXY", "no_proxy", "NO_PROXY"})
            unsetenv(variable);
        bed.app.config().setString("tavrel.uri", "http://127.0.0.1:" + std::to_string(fake.port()) + "/");
        bed.app.config().setInt("tavrel.transaction.delay.first", 20);
        bed.app.config().setInt("tavrel.transaction.delay.next", 10);
        bed.app.start();
        // A constructor cannot use ASSERT_TRUE, which returns from its function, so a connector
        // that does not join ends the test by an exception.
        if (!bed.joinSubsystem(connectorProcessing)) throw std::runtime_error("connector never joined");
        subscriber.join(bed.publisher);
    }

    // Writes the node only. The connector is told by a separate announce, so a test can prepare
    // several nodes before any work starts.
    void put(const std::string& path, const json& value) { bed.write(path, value.dump()); }
    // Parsing without exceptions turns text that is no JSON, such as the "<absent>" of a missing
    // node, into a discarded value that fails the comparison.
    json node(const std::string& path) { return json::parse(bed.read(path), nullptr, false); }
    // Announces the change and waits until the connector, and the work it announced in turn, is done.
    void announce(const std::string& path, const std::string& typeOfChange) {
        bed.publish(path, typeOfChange);
        ASSERT_TRUE(bed.settle({connectorProcessing}));
    }
    // The table below expects 2 for row after row on the same path, so the count covers the frames
    // since the previous call, not those of the whole run.
    std::size_t framesFor(const std::string& path, const std::string& typeOfChange) {
        std::size_t count = 0;
        for (const std::string& frame : subscriber.upToNow(bed.publisher))
            count += frame == changedFrame(path, typeOfChange);
        return count;
    }
    std::size_t statusRequests() { return fake.model().requests("GET", accountStatus).size(); }

    // The order matters: connector and subscriber are initialised from bed and so must follow it,
    // and the connector is added before the constructor body starts the application. Destruction
    // runs backwards, which lets the fake outlive everything that may still call it.
    fake::FakeSigningService fake;
    SubsystemTestBed bed;
    TavrelSubsystem& connector = bed.addServerPart<TavrelSubsystem>();
    TestSubscriber subscriber{bed.publisherPort};
};

TEST(CardCheckTest, CardPlacedInAReaderIsCheckedAgainstItsAccount) {
    const json untouched = placedCard();
    // after describes only the difference from the placed card, so an unexpected change to any
    // other field fails the row. updates is 2 even where the card ends as it was; only the card of
    // another provider gets 0. statusRequests is 0 where there is nothing to ask about.
    struct Case {
        const char* name;
        std::function<void(fake::FakeServiceModel&)> service;
        std::function<void(json& card)> before;  // the card as placed
        std::function<void(json& card)> after;   // its expected change
        std::size_t updates;
        std::size_t statusRequests = 1;
    } cases[] = {
        {"counters agree, one key newly listed, one no longer", [](fake::FakeServiceModel&) {}, [](json&) {},
         [](json& c) {
             // The list names only "ab01", so that key gains the mark and "cd02" loses it by
             // removal of the field, not by setting it to false.
             c["keys"][0]["useCountBelowLimit"] = true;
             c["keys"][1].erase("useCountBelowLimit");
         },
         2},
        {"counters differ", [](fake::FakeServiceModel& m) { m.addAccount(account(6)); }, [](json&) {},
         [](json& c) {
             // Counter 6 at the service against 5 on the card makes it out of sync, yet the marks
             // of the keys are brought up to date all the same.
             c["keys"][0]["useCountBelowLimit"] = true;
             c["keys"][1].erase("useCountBelowLimit");
             c["syncStatus"] = "out_of_sync";
         },
         2},
        {"empty list",
         [](fake::FakeServiceModel& m) {
             // With no key below its limit the list is empty, and the card keeps the mark on
             // "cd02". A list that names another key removes that mark, as in the first row.
             fake::FakeAccount a = account();
             a.keys[0].useCountBelowLimit = false;
             m.addAccount(a);
         },
         [](json&) {}, [](json&) {}, 2},
        {"no list",
         [](fake::FakeServiceModel& m) {
             // Changes only the account status answer, so that it carries no usable list. The
             // result is the same as for an empty list: the marks stay as they are.
             fake::FaultRule rule;
             rule.pathPattern = accountStatus;
             rule.bodyPatch = json{{"useCountBelowLimit", nullptr}};
             m.addFault(rule);
         },
         [](json&) {}, [](json&) {}, 2},
        {"unknown account", [](fake::FakeServiceModel&) {},
         [](json& c) { c["accountData"]["accountId"] = "unknown"; },
         [](json& c) {
             // The account is asked for and the service does not know it, so the status of the
             // HTTP answer ends up in the error text and the card no longer calls for a check.
             c["syncStatus"] = "sync_error";
             c["syncError"] = {{"code", -1}, {"description", "[1] [404] Not Found"}};
             c["syncStatusCheckRequired"] = false;
         },
         2},
        {"card without an account id", [](fake::FakeServiceModel&) {},
         [](json& c) { c.erase("accountData"); },
         [](json& c) {
             // Without an account id no request can be made: the same error code is stored with an
             // empty description, and the fake sees nothing.
             c["syncStatus"] = "sync_error";
             c["syncError"] = {{"code", -1}, {"description", ""}};
             c["syncStatusCheckRequired"] = false;
         },
         2, 0},
        {"card of another provider", [](fake::FakeServiceModel&) {},
         [](json& c) { c["provider"] = "/providers/Other"; }, [](json&) {}, 0, 0},
        {"key without a text id", [](fake::FakeServiceModel&) {},
         [](json& c) { c["keys"][1]["keyId"] = nullptr; },
         [](json& c) {
             // A key whose id is null cannot be on the list, so it loses its mark like any
             // unlisted key and does not keep the other key from being updated.
             c["keys"][0]["useCountBelowLimit"] = true;
             c["keys"][1].erase("useCountBelowLimit");
         },
         2},
    };
    RunningConnector running;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All rows share one connector and one fake. Faults are cleared and the account is put
        // back with counter 5 before the row makes its own change, so no row depends on the one
        // before.
        running.fake.model().clearFaults();
        running.fake.model().addAccount(account());
        c.service(running.fake.model());
        const std::size_t statusRequestsBefore = running.statusRequests();
        json card = untouched;
        c.before(card);
        running.put(cardPath, card);
        running.put(readerPath, {{"card", cardPath}});
        // Kept as raw text for the row in which the card must not be touched; the other rows
        // compare parsed values, since a rewrite may format the same content differently.
        const std::string placed = running.bed.read(cardPath);

        // The change is announced for the reader, not for the card, so the connector has to follow
        // the reader's "card" field to find what to check.
        running.announce(readerPath, "update");

        json expected = card;
        c.after(expected);
        if (c.updates == 0)
            EXPECT_EQ(running.bed.read(cardPath), placed);
        else
            EXPECT_EQ(running.node(cardPath), expected);
        EXPECT_EQ(running.statusRequests() - statusRequestsBefore, c.statusRequests);
        EXPECT_EQ(running.framesFor(cardPath, "update"), c.updates);
    }
}

TEST(CardCheckTest, AccountDataTransactionIsFollowedByACheckOfTheCardItWrote) {
    RunningConnector running;
    running.fake.model().addAccount(account());
    // One token for each of the three transactions, so that none of them can fail because an
    // earlier one used its token.
    for (const std::string token : {"t1", "t2", "t3"}) running.fake.model().addOneTimeToken("acc1", token);
    // Has neither keys nor a change counter, so the keys found after enrolment must have come from
    // the account.
    const json newCard = {{"accountData", {{"accountId", "acc1"}}},
                          {"provider", "/providers/Tavrel"},
                          {"syncStatus", "out_of_sync"}};
    const auto enrol = [&](const std::string& tx, const std::string& card, const std::string& token) {
        running.put(tx, {{"authorization", token}, {"card", card}, {"state", "new"}});
        running.announce(tx, "creation");
        return running.node(tx);
    };

    // Enrolment: the card is written from the account's data, then checked once.
    running.put(cardPath, newCard);
    const json enrolled = enrol("/cards/c1/data_transactions/1", cardPath, "t1");
    EXPECT_EQ(enrolled["state"], "done") << enrolled.dump();
    // One status request is the check after the card was written. The tests below expect this
    // number unchanged, because neither of the next two transactions leads to another check.
    EXPECT_EQ(running.statusRequests(), 1u);
    const json card = running.node(cardPath);
    EXPECT_EQ(card["syncStatus"], "synchronized");
    EXPECT_FALSE(card.contains("syncError"));
    EXPECT_EQ(card["keys"][0]["useCountBelowLimit"], true);

    // A transaction refused for its card path reads, writes and asks nothing about that path.
    running.put("/readers/x", {{"provider", "/providers/Tavrel"}});
    const std::string reader = running.bed.read("/readers/x");
    // The transaction names a reader as its card. Its text stays the same to the byte, and the
    // single POST counted below is the one from the first enrolment, so the refusal comes before
    // the service is asked.
    const json refused = enrol("/cards/c1/data_transactions/2", "/readers/x", "t2");
    EXPECT_EQ(refused["state"], "error");
    EXPECT_EQ(running.bed.read("/readers/x"), reader);
    EXPECT_EQ(running.statusRequests(), 1u);
    EXPECT_EQ(running.fake.model().requests("POST", ".*").size(), 1u);

    // Merged into the card that already holds the account: the requested card is gone.
    running.put("/cards/c2", newCard);
    // Card c2 asks for the account that c1 already holds. The transaction ends with error code -1
    // and c2 is removed, leaving one card for the account.
    const json merged = enrol("/cards/c2/data_transactions/3", "/cards/c2", "t3");
    EXPECT_EQ(merged["error"]["code"], -1) << merged.dump();
    EXPECT_EQ(running.bed.read("/cards/c2"), "<absent>");
    // Exactly one failed read of the removed card is logged, and the request count after it shows
    // that a card which cannot be read leads to no status request.
    EXPECT_EQ(
        running.bed.logLines("[Quillora Tavrel Connector Subsystem] database read error /cards/c2").size(),
        1u);
    EXPECT_EQ(running.statusRequests(), 1u);
}

}  // namespace
}  // namespace subsystemtest
