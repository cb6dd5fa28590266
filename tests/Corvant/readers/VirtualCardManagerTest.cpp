/*
 * Tests how the virtual card manager keeps reader nodes in step with the cards they name, both at
 * start and when changes are announced. A test seeds the store through start, which waits until
 * the manager has checked the readers. Later changes are put into the store first and published
 * second, because a notification carries only a path and a type, not the value. After settle the
 * test compares the reader node, the hook counts and the frames that the subscriber saw.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>
#include <vector>

#include "Corvant/readers/VirtualCardManager.h"
#include "testing/subsystemtestbed/SubsystemTestBed.h"

namespace subsystemtest {
namespace {

const std::string readerName = "Halvenor Quillora Virtual Reader 0";
const std::string readerPath = "/readers/" + readerName;
const std::string emptyReader = R"({"name":"Halvenor Quillora Virtual Reader 0"})";
const std::string managerLine = "[Quillora Virtual Card Manager] ";

// Nodes are compared as text, so the keys stand in alphabetical order, card before name, as
// nlohmann::json writes them.
std::string readerHolding(const std::string& card) {
    return R"({"card":")" + card + R"(","name":"Halvenor Quillora Virtual Reader 0"})";
}

// A manager whose card hooks count their calls; inserting answers as the test says.
class CountingManager : public VirtualCardManager {
public:
    using VirtualCardManager::VirtualCardManager;

    // The base class does its work, but its result is dropped, so a test can force a refusal
    // whatever the real insertion returned.
    bool insertCard(const nlohmann::json& card, const std::string& reader) override {
        ++inserts;
        VirtualCardManager::insertCard(card, reader);
        return insertAnswer;
    }
    bool removeCard(const std::string& reader) override {
        ++removals;
        return VirtualCardManager::removeCard(reader);
    }

    // Atomic because the manager may call the hooks on another thread while the test reads the
    // counts or changes the answer.
    std::atomic<int> inserts{0};
    std::atomic<int> removals{0};
    std::atomic<bool> insertAnswer{true};
};

// A manager started on a store seeded by the test, with a subscriber that joined before it.
class ManagerTest : public ::testing::Test {
protected:
    void start(const std::map<std::string, std::string>& seeded, bool insertAnswer = true) {
        // Registered ahead of the manager so that the store is filled and the subscriber listening
        // before the manager looks at the readers. The lambda keeps its own copy of seeded.
        bed.app.add<RunAtStart>([this, seeded] {
            for (const auto& [path, value] : seeded) bed.write(path, value);
            subscriber.join(bed.publisher);
        });
        manager = &bed.addServerPart<CountingManager>();
        // Has to be set before the application starts, since the check at start may already call
        // insertCard.
        manager->insertAnswer = insertAnswer;
        bed.app.start();
        ASSERT_TRUE(bed.joinSubsystem(managerProcessing));
        // The start-up body runs beside the receive loop; what a test writes must come after it.
        ASSERT_TRUE(eventually([this] { return !bed.logLines(managerLine + "readers checked").empty(); }));
    }

    bool settle() { return bed.settle({managerProcessing}); }

    // Declared before the subscriber, whose initializer needs the publisher's port.
    SubsystemTestBed bed;
    TestSubscriber subscriber{bed.publisherPort};
    CountingManager* manager = nullptr;
};

TEST_F(ManagerTest, AnEmptyStoreGetsTheReadersNodeAndOneReaderWithoutAnnouncingThem) {
    start({});

    // Filled with a marker so that the comparison below passes only if Read has written to it.
    std::string readers = "unread";
    ASSERT_TRUE(bed.store()->Read("/readers", readers).ok());
    EXPECT_EQ(readers, "");
    EXPECT_EQ(bed.read(readerPath), emptyReader);
    EXPECT_EQ(manager->listReaders(), std::vector<std::string>{readerName});
    EXPECT_EQ(bed.logLines(managerLine + "readers detected"),
              std::vector<std::string>{managerLine + "readers detected: " + readerName});
    EXPECT_EQ(subscriber.drain(), std::vector<std::string>{});
}

TEST_F(ManagerTest, ReadersAreLeftAsTheyAreWhenTheyExist) {
    // The stored name differs from the one the manager gives a new reader, so a rewrite of the
    // node would be noticed.
    start({{"/readers", "{}"}, {readerPath, R"({"name":"renamed"})"}});
    EXPECT_EQ(bed.read("/readers"), "{}");
    EXPECT_EQ(bed.read(readerPath), R"({"name":"renamed"})");
    EXPECT_EQ(subscriber.drain(), std::vector<std::string>{});
}

struct StartCase {
    const char* name;
    std::map<std::string, std::string> seeded;
    bool insertAnswer;
    std::string readerAfter;
    int inserts;
    int updates;
};

// GoogleTest finds this by argument-dependent lookup and prints the name in place of the raw bytes
// of the struct.
void PrintTo(const StartCase& c, std::ostream* os) { *os << c.name; }

class ManagerStartTest : public ManagerTest, public ::testing::WithParamInterface<StartCase> {};

TEST_P(ManagerStartTest, TheCardInEachReaderIsCheckedAtStart) {
    const StartCase& c = GetParam();
    start(c.seeded, c.insertAnswer);
    ASSERT_TRUE(settle());

    EXPECT_EQ(bed.read(readerPath), c.readerAfter);
    EXPECT_EQ(manager->inserts, c.inserts);
    // The vector repeats the one frame c.updates times, so 0 means that no notification at all is
    // allowed.
    EXPECT_EQ(subscriber.upToNow(bed.publisher),
              std::vector<std::string>(c.updates, changedFrame(readerPath, PublisherSubsystem::PUB_UPDATE)));
}

const std::string accountCard = R"({"accountData":{"accountId":"a1"},"provider":"/providers/Tavrel"})";

// A card that is gone empties the reader without an insert. One with account data is inserted, and
// the reader is announced once whether or not that succeeds, though only a refusal changes its
// content. A card without account data leads to neither an insert nor a notification.
INSTANTIATE_TEST_SUITE_P(
    Readers, ManagerStartTest,
    ::testing::Values(
        StartCase{"card gone", {{readerPath, readerHolding("/cards/gone")}}, true, emptyReader, 0, 1},
        StartCase{"card with account data",
                  {{readerPath, readerHolding("/cards/X")}, {"/cards/X", accountCard}},
                  true,
                  readerHolding("/cards/X"),
                  1,
                  1},
        StartCase{"insert refused",
                  {{readerPath, readerHolding("/cards/X")}, {"/cards/X", accountCard}},
                  false,
                  emptyReader,
                  1,
                  1},
        StartCase{"card without account data",
                  {{readerPath, readerHolding("/cards/X")}, {"/cards/X", R"({"label":"x"})"}},
                  true,
                  readerHolding("/cards/X"),
                  0,
                  0}),
    [](const ::testing::TestParamInfo<StartCase>& info) {
        // Parameter names may hold only letters, digits and underscores, so "card gone" becomes
        // "card_gone".
        std::string name = info.param.name;
        for (char& ch : name)
            if (ch == ' ') ch = '_';
        return name;
    });

TEST_F(ManagerTest, ARefusedInsertAtStartIsLoggedAsCritical) {
    start({{readerPath, readerHolding("/cards/X")}, {"/cards/X", accountCard}}, false);
    EXPECT_EQ(bed.logLines(managerLine + "failed to insert"),
              std::vector<std::string>{managerLine + "failed to insert card in reader: " + readerPath});
}

TEST_F(ManagerTest, AReaderUpdateInsertsItsCardAndARefusedInsertEmptiesTheReader) {
    start({{"/cards/X", accountCard}});
    ASSERT_TRUE(settle());
    // The notifications from the start are read and dropped, so each case below sees only its own.
    subscriber.upToNow(bed.publisher);

    const struct {
        const char* name;
        bool insertAnswer;
        std::string readerAfter;
        std::vector<std::string> announced;  // besides the test's own notification
        std::vector<std::string> critical;
    } cases[] = {
        {"inserted", true, readerHolding("/cards/X"), {}, {}},
        {"refused",
         false,
         emptyReader,
         {changedFrame(readerPath, "update")},
         {managerLine + "failed to insert card in reader: " + readerPath}},
    };
    int inserts = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bed.app.log().clear();
        manager->insertAnswer = c.insertAnswer;
        bed.write(readerPath, readerHolding("/cards/X"));
        bed.publish(readerPath, "update");
        ASSERT_TRUE(settle());

        // The expected count runs on, 1 after the first case and 2 after the second, because a
        // refused insert is still a call.
        EXPECT_EQ(manager->inserts, ++inserts);
        EXPECT_EQ(bed.read(readerPath), c.readerAfter);
        std::vector<std::string> expected{changedFrame(readerPath, "update")};
        expected.insert(expected.end(), c.announced.begin(), c.announced.end());
        EXPECT_EQ(subscriber.upToNow(bed.publisher), expected);
        std::vector<std::string> critical;
        for (const auto& entry : bed.app.log().atPriority(Poco::Message::PRIO_CRITICAL))
            critical.push_back(entry.text);
        EXPECT_EQ(critical, c.critical);
    }
    // The manager hears its own update of the emptied reader and lets the removal hook know.
    EXPECT_TRUE(eventually([this] { return manager->removals == 1; }));
}

TEST_F(ManagerTest, ADeletedCardLeavesItsReaderAndNothingElseChangesAReader) {
    start({{readerPath, readerHolding("/cards/X")}, {"/cards/X", accountCard}, {"/cards/Y", accountCard}});
    ASSERT_TRUE(settle());
    subscriber.upToNow(bed.publisher);

    // The cases share one manager and one store, so the one that empties the reader has to come
    // last.
    const struct {
        const char* name;
        std::string subject, kind;
        std::string readerAfter;
        std::vector<std::string> announced;  // besides the test's own notification
    } cases[] = {
        {"signature request removed", "/cards/X/signatures/1", "removal", readerHolding("/cards/X"), {}},
        {"readers node updated", "/readers", "update", readerHolding("/cards/X"), {}},
        {"other card removed", "/cards/Y", "removal", readerHolding("/cards/X"), {}},
        {"held card updated", "/cards/X", "update", readerHolding("/cards/X"), {}},
        {"held card removed", "/cards/X", "removal", emptyReader, {changedFrame(readerPath, "update")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Only a removal touches the store; the updates are announced without any change to the
        // node.
        if (c.kind == "removal") bed.store()->Delete(c.subject);
        bed.publish(c.subject, c.kind);
        ASSERT_TRUE(settle());
        EXPECT_EQ(bed.read(readerPath), c.readerAfter);
        std::vector<std::string> expected{changedFrame(c.subject, c.kind)};
        expected.insert(expected.end(), c.announced.begin(), c.announced.end());
        EXPECT_EQ(subscriber.upToNow(bed.publisher), expected);
    }
    // The manager hears its own update of the emptied reader and lets the removal hook know.
    EXPECT_TRUE(eventually([this] { return manager->removals == 1; }));
    // The one insert is that of the start; none of the cases above caused another.
    EXPECT_EQ(manager->inserts, 1);
}

TEST_F(ManagerTest, AStopLogsTheCancelledReceiveAndThenTheEndOfTheLoop) {
    start({});
    bed.app.stop();

    // Searching for "ctivity" matches both "Activity" and "activity", which picks out the lines
    // about the start and end of the loops.
    std::vector<std::pair<Poco::Message::Priority, std::string>> lines;
    for (const auto& entry : bed.app.log().matching(managerLine))
        if (entry.text.find("ctivity") != std::string::npos) lines.emplace_back(entry.priority, entry.text);
    using P = Poco::Message::Priority;
    // The exact sequence is compared. The cancelled receive is the expected way out of the loop at
    // a stop, even though it is logged as an error.
    EXPECT_EQ(lines, (std::vector<std::pair<P, std::string>>{
                         {P::PRIO_DEBUG, managerLine + "ReadersWatchActivity started. "},
                         {P::PRIO_DEBUG, managerLine + "ReadersWatchActivity stopped."},
                         {P::PRIO_ERROR, managerLine + "runActivity asio error: [125] Operation canceled"},
                         {P::PRIO_DEBUG, managerLine + "communication activity stopped."},
                     }));
}

}  // namespace
}  // namespace subsystemtest
