/*
 * Checks how the LevelDB subsystem opens, clears, repairs or refuses a store at start-up, and how
 * its configurator builds the store's path. The subsystem tests prepare a store on disk through a
 * separate handle, start a test application that owns the subsystem, then compare log lines,
 * exceptions and keys. The store has to be written, closed and, where wanted, damaged before
 * app.start(), since LevelDB lets one handle at a time hold a folder's lock. The held-store test
 * runs with the lock taken in this process and again from a child process. The configurator tests
 * work on plain configurations without an application.
 */
#include <Poco/AutoPtr.h>
#include <Poco/Exception.h>
#include <Poco/Util/MapConfiguration.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "Corvant/store/LevelDBConfigurator.h"
#include "Corvant/store/LevelDBSubsystem.h"
#include "testing/support/TemporaryDirectory.h"
#include "testing/support/TestApplication.h"

namespace {
using Priority = Poco::Message::Priority;
// The store's folder, in the application's working directory.
const std::string defaultPath = "repoDB/defaultRepo";

class LevelDBSubsystemTest : public ::testing::Test {
protected:
    // The folder is made as the server's frame makes it before the store opens.
    LevelDBSubsystemTest() { std::filesystem::create_directories(defaultPath); }

    // A store at path, holding a card, a level-3 node and one below it, closed again.
    static void leaveStoreBehind(const std::string& path) {
        std::filesystem::create_directories(path);
        // Local on purpose: leaving the function closes the store and gives up its lock, so the
        // subsystem or a holder can take it next.
        LDB ldb;
        // ASSERT_ returns from this helper only; a failure here marks the test as failed, but its
        // body still runs on.
        ASSERT_TRUE(ldb.open(Poco::Path(path), true).ok());
        ASSERT_TRUE(ldb.Write("/cards/X", "{}").ok());
        // Only the level-4 key is named; Write adds the missing ancestor /cards/X/signatures,
        // which is the level-3 node the tests look for.
        ASSERT_TRUE(ldb.Write("/cards/X/signatures/17", "{}").ok());
    }

    // Gives the texts in log order. Comparing the whole vector makes an extra critical line fail a
    // test just as a missing one does.
    std::vector<std::string> criticalLines() {
        std::vector<std::string> lines;
        for (const auto& entry : app.log().atPriority(Poco::Message::PRIO_CRITICAL))
            lines.push_back(entry.text);
        return lines;
    }

    // Must be declared before subsystem, which refers to the object that app.add returns. Both
    // exist before the constructor body creates the folder.
    testsupport::TestApplication app;
    LevelDBSubsystem& subsystem = app.add<LevelDBSubsystem>(defaultPath);
};

TEST_F(LevelDBSubsystemTest, OpensTheStoreInTheFolderItIsHanded) {
    app.start();

    // LevelDB keeps the name of its current manifest in CURRENT, so this file shows that a store
    // was really created in the folder.
    EXPECT_TRUE(std::filesystem::is_regular_file(app.workingDirectory() / defaultPath / "CURRENT"));
    const auto lines = app.log().matching("database location");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].priority, Poco::Message::PRIO_DEBUG);
    EXPECT_EQ(lines[0].text, "[Quillora LevelDB Subsystem] database location: repoDB/defaultRepo");
    EXPECT_TRUE(subsystem.getLDB()->Write("/a", "{}").ok());
}

TEST_F(LevelDBSubsystemTest, VolatileNodesAreClearedAtStartAndAtStop) {
    leaveStoreBehind(defaultPath);

    app.start();
    // Used again after app.stop(), so the stop must clear the nodes without closing the store
    // under this handle.
    const auto ldb = subsystem.getLDB();
    EXPECT_FALSE(ldb->Exists("/cards/X/signatures"));
    EXPECT_FALSE(ldb->Exists("/cards/X/signatures/17"));
    EXPECT_TRUE(ldb->Exists("/cards/X"));

    // A new volatile node written while running, so that the clearing at stop is seen apart from
    // the one at start.
    ASSERT_TRUE(ldb->Write("/cards/X/signatures/18", "{}").ok());
    app.stop();
    EXPECT_FALSE(ldb->Exists("/cards/X/signatures"));
    EXPECT_FALSE(ldb->Exists("/cards/X/signatures/18"));
    EXPECT_TRUE(ldb->Exists("/cards/X"));
}

TEST_F(LevelDBSubsystemTest, CorruptedStoreIsRepairedOnceAndOpened) {
    leaveStoreBehind(defaultPath);
    // LevelDB expects CURRENT to end with a newline and reports corruption when it does not. The
    // temporary stream is flushed and closed at the end of this statement, before the start.
    std::ofstream(defaultPath + "/CURRENT", std::ios::trunc) << "garbage";

    app.start();

    EXPECT_EQ(criticalLines(),
              std::vector<std::string>{"[Quillora LevelDB Subsystem] database corrupted, repair database: " +
                                       defaultPath});
    // The card survives the repair while the signature is gone, so the clearing at start also runs
    // on a repaired store.
    EXPECT_TRUE(subsystem.getLDB()->Exists("/cards/X"));
    EXPECT_FALSE(subsystem.getLDB()->Exists("/cards/X/signatures/17"));
}

TEST_F(LevelDBSubsystemTest, CorruptedStoreThatRepairCannotMendFailsStartUpAsCorrupted) {
    leaveStoreBehind(defaultPath);
    std::ofstream(defaultPath + "/CURRENT", std::ios::trunc) << "garbage";
    // The repair writes its new manifest here first; a directory in the way makes it fail.
    std::filesystem::create_directory(defaultPath + "/000001.dbtmp");

    try {
        app.start();
        // FAIL() returns from the test instead of throwing, so the handler below is not involved
        // and the log checks are skipped.
        FAIL() << "initialize succeeded on a store that repair cannot mend";
    } catch (const Poco::RuntimeException& e) {
        EXPECT_EQ(e.message(), "database corrupted in location: " + defaultPath);
        EXPECT_EQ(e.code(), 0);
    }

    const auto lines = criticalLines();
    // One line each for the repair attempt, the repair's own error and the final failure; a second
    // attempt would add more.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "[Quillora LevelDB Subsystem] database corrupted, repair database: " + defaultPath);
    EXPECT_NE(lines[1].find("IO error"), std::string::npos) << lines[1];
    EXPECT_EQ(lines[2], "[Quillora LevelDB Subsystem] database corrupted in locaiton: " + defaultPath);
}

// Holds the lock of the store at path while it lives: through a second handle in this process, or
// from a child process. The child takes the lock as LevelDB does (fcntl, the whole LOCK file, for
// writing) rather than through LevelDB, whose background thread a forked child would lack.
class StoreHolder {
public:
    // A failed pipe, fork, open or lock leaves holding false, so a test has to ask holds() before
    // it relies on the lock.
    StoreHolder(const std::string& path, bool inAnotherProcess) {
        if (!inAnotherProcess) {
            handle = std::make_unique<LDB>();
            holding = handle->open(Poco::Path(path), false).ok();
            return;
        }
        // Made before the fork: the child only makes calls that are safe in a forked child.
        const std::string lockFile = path + "/LOCK";
        // The child sends one byte through ready: 1 when it has the lock, 0 when not. Nothing is
        // sent through release; closing its write end is the signal to exit.
        int ready[2];
        int release[2];
        if (::pipe(ready) != 0) return;
        if (::pipe(release) != 0) {
            ::close(ready[0]);
            ::close(ready[1]);
            return;
        }
        child = ::fork();
        // The child must close its copy of release[1], or its own read below would not see end of
        // file when the parent closes its end.
        if (child == 0) {
            ::close(ready[0]);
            ::close(release[1]);
            const int fd = ::open(lockFile.c_str(), O_RDWR | O_CREAT, 0644);
            // Zeroed, so l_start and l_len are 0; with SEEK_SET that means from the first byte to
            // the end of the file, however long.
            struct flock lock {};
            lock.l_type = F_WRLCK;
            lock.l_whence = SEEK_SET;
            // F_SETLK fails at once instead of waiting when the lock is taken. The descriptor is
            // left open because closing it would drop the lock.
            const char taken = fd >= 0 && ::fcntl(fd, F_SETLK, &lock) == 0 ? 1 : 0;
            // _exit skips exit handlers and the flushing of buffers copied from the parent, which
            // would otherwise run or print twice.
            if (::write(ready[1], &taken, 1) != 1) ::_exit(1);
            // Until the parent closes its end, or ends.
            char ignored = 0;
            // The read returns 0 once the write end is closed, which ends the loop; only an
            // interrupting signal makes it try again.
            while (::read(release[0], &ignored, 1) < 0 && errno == EINTR) {
            }
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(release[0]);
        releaseEnd = release[1];
        pollfd readable{ready[0], POLLIN, 0};
        char taken = 0;
        // A child that hangs is given up after 10 s, and one that dies without writing gives a
        // read of 0 bytes; both count as not holding.
        holding = child > 0 && ::poll(&readable, 1, lockBoundMilliseconds) == 1 &&
                  ::read(ready[0], &taken, 1) == 1 && taken == 1;
        ::close(ready[0]);
    }

    // The write end is closed before the wait: the child exits only after that, so the other order
    // would block forever.
    ~StoreHolder() {
        handle.reset();
        if (releaseEnd >= 0) ::close(releaseEnd);
        if (child > 0) ::waitpid(child, nullptr, 0);
    }

    // A copy would close the same descriptor and wait for the same child a second time.
    StoreHolder(const StoreHolder&) = delete;
    StoreHolder& operator=(const StoreHolder&) = delete;

    bool holds() const { return holding; }

private:
    static constexpr int lockBoundMilliseconds = 10000;
    std::unique_ptr<LDB> handle;
    // -1 here and in releaseEnd means nothing to clean up, as when the lock is held through a
    // handle in this process.
    pid_t child = -1;
    int releaseEnd = -1;
    bool holding = false;
};

struct HolderCase {
    const char* name;
    bool inAnotherProcess;
    // LevelDB's reason for refusing the lock.
    std::string reason;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name instead of the
// bytes of the struct.
void PrintTo(const HolderCase& row, std::ostream* out) { *out << row.name; }

class LevelDBSubsystemHeldStore : public LevelDBSubsystemTest,
                                  public ::testing::WithParamInterface<HolderCase> {};

TEST_P(LevelDBSubsystemHeldStore, FailsStartUpAsInUseAndLeavesTheStoreUntouched) {
    leaveStoreBehind(defaultPath);
    // For the first row this ends in "(IO error: lock repoDB/defaultRepo/LOCK: already held by
    // process)".
    const std::string inUse = "database in use by another server in location: " + defaultPath +
                              " (IO error: lock " + defaultPath + "/LOCK: " + GetParam().reason + ")";
    {
        // The inner scope ends the hold before the store is reopened below, which would otherwise
        // be refused as well.
        const StoreHolder holder(defaultPath, GetParam().inAnotherProcess);
        ASSERT_TRUE(holder.holds());
        try {
            app.start();
            FAIL() << "initialize succeeded on a store in use";
        } catch (const Poco::RuntimeException& e) {
            EXPECT_EQ(e.message(), inUse);
            EXPECT_EQ(e.code(), 0);
        }
    }

    EXPECT_EQ(criticalLines(), std::vector<std::string>{"[Quillora LevelDB Subsystem] " + inUse});
    // A refused lock must not be taken for corruption: repairing would touch a store that someone
    // else is using.
    EXPECT_TRUE(app.log().matching("repair").empty());
    EXPECT_TRUE(app.log().matching("corrupt").empty());
    // Its volatile nodes are still there: the subsystem never used the store.
    LDB reopened;
    ASSERT_TRUE(reopened.open(Poco::Path(defaultPath), false).ok());
    EXPECT_TRUE(reopened.Exists("/cards/X/signatures/17"));
}

// The reasons differ because fcntl does not refuse a second lock within one process; LevelDB keeps
// its own table of locked files for that. Against another process fcntl itself fails, and LevelDB
// passes on the text for errno.
INSTANTIATE_TEST_SUITE_P(
    Holders, LevelDBSubsystemHeldStore,
    ::testing::Values(HolderCase{"AnotherHandleInThisProcess", false, "already held by process"},
                      HolderCase{"AnotherProcess", true, std::strerror(EAGAIN)}),
    [](const ::testing::TestParamInfo<HolderCase>& info) { return std::string(info.param.name); });

TEST(LevelDBConfigurator, NullConfigurationIsRejectedByBothOperations) {
    using Operation = void (LevelDBConfigurator::*)(Poco::Util::AbstractConfiguration*);
    for (const Operation operation :
         {&LevelDBConfigurator::configure, &LevelDBConfigurator::configureLevelDB}) {
        LevelDBConfigurator configurator;
        try {
            (configurator.*operation)(nullptr);
            // ADD_FAILURE does not return, so the second operation is still tried when the first
            // accepts null.
            ADD_FAILURE() << "a null configuration was accepted";
        } catch (const Poco::NullPointerException& e) {
            EXPECT_NE(e.displayText().find("pConfig"), std::string::npos) << e.displayText();
        }
    }
}

TEST(LevelDBConfigurator, TheStoreIsTheNameInTheLocation) {
    const struct {
        std::vector<std::pair<std::string, std::string>> settings;
        std::string path;
    } cases[] = {
        {{}, "repoDB/defaultRepo"},
        {{{"leveldb.location", "data/stores"}, {"leveldb.name", "mine"}}, "data/stores/mine"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.path);
        // AutoPtr takes over the reference that the new object starts with, so nothing else has to
        // release it.
        Poco::AutoPtr<Poco::Util::MapConfiguration> configuration(new Poco::Util::MapConfiguration);
        for (const auto& [key, value] : row.settings) configuration->setString(key, value);
        LevelDBConfigurator configurator;
        configurator.configure(configuration.get());
        EXPECT_EQ(configurator.getDBPath(), row.path);
    }
}

TEST(LevelDBConfigurator, ConfigureLevelDBOnlyChecksItsArgument) {
    const testsupport::TemporaryDirectory directory;
    // Only the parent directory exists; if either operation made folders, this path would appear
    // and the checks below would fail.
    const std::string location = (directory.path() / "store").string();
    Poco::AutoPtr<Poco::Util::MapConfiguration> configuration(new Poco::Util::MapConfiguration);
    configuration->setString("leveldb.location", location);
    configuration->setString("leveldb.name", "named");

    LevelDBConfigurator configurator;
    configurator.configureLevelDB(configuration.get());
    EXPECT_FALSE(std::filesystem::exists(location));
    // The server's frame makes the folders.
    configurator.configure(configuration.get());
    EXPECT_FALSE(std::filesystem::exists(location));
    EXPECT_EQ(configurator.getDBPath(), location + "/named");
}
}  // namespace
