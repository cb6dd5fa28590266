#include <Poco/AutoPtr.h>
#include <Poco/Exception.h>
#include <Poco/Util/MapConfiguration.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "Corvant/store/LevelDBConfigurator.h"
#include "Corvant/store/LevelDBSubsystem.h"
#include "testing/support/TemporaryDirectory.h"
#include "testing/support/TestApplication.h"

namespace {
using Priority = Poco::Message::Priority;
const std::string defaultPath = "repoDB/defaultRepo";

class LevelDBSubsystemTest : public ::testing::Test {
protected:
    // A store at path, holding a card, a level-3 node and one below it, closed again.
    static void leaveStoreBehind(const std::string& path) {
        std::filesystem::create_directories(path);
        LDB ldb;
        ASSERT_TRUE(ldb.open(Poco::Path(path), true).ok());
        ASSERT_TRUE(ldb.Write("/cards/X", "{}").ok());
        ASSERT_TRUE(ldb.Write("/cards/X/signatures/17", "{}").ok());
    }

    std::vector<std::string> criticalLines() {
        std::vector<std::string> lines;
        for (const auto& entry : app.log().atPriority(Poco::Message::PRIO_CRITICAL))
            lines.push_back(entry.text);
        return lines;
    }

    testsupport::TestApplication app;
    LevelDBSubsystem& subsystem = app.add<LevelDBSubsystem>();
};

TEST_F(LevelDBSubsystemTest, DefaultStoreIsRepoDBDefaultRepoInTheWorkingDirectory) {
    app.start();

    EXPECT_TRUE(std::filesystem::is_directory(app.workingDirectory() / "repoDB" / "defaultRepo"));
    const auto lines = app.log().matching("database location");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].priority, Poco::Message::PRIO_DEBUG);
    EXPECT_EQ(lines[0].text, "[Quillora LevelDB Subsystem] database location: repoDB/defaultRepo");
    EXPECT_TRUE(subsystem.getLDB()->Write("/a", "{}").ok());
}

TEST_F(LevelDBSubsystemTest, ConfiguredLocationAndNameAreCreated) {
    app.config().setString("leveldb.location", "data/stores");
    app.config().setString("leveldb.name", "mine");

    app.start();

    EXPECT_TRUE(std::filesystem::is_directory(app.workingDirectory() / "data" / "stores" / "mine"));
    EXPECT_EQ(app.log().matching("database location")[0].text,
              "[Quillora LevelDB Subsystem] database location: data/stores/mine");
}

TEST_F(LevelDBSubsystemTest, VolatileNodesAreClearedAtStartAndAtStop) {
    leaveStoreBehind(defaultPath);

    app.start();
    const auto ldb = subsystem.getLDB();
    EXPECT_FALSE(ldb->Exists("/cards/X/signatures"));
    EXPECT_FALSE(ldb->Exists("/cards/X/signatures/17"));
    EXPECT_TRUE(ldb->Exists("/cards/X"));

    ASSERT_TRUE(ldb->Write("/cards/X/signatures/18", "{}").ok());
    app.stop();
    EXPECT_FALSE(ldb->Exists("/cards/X/signatures"));
    EXPECT_FALSE(ldb->Exists("/cards/X/signatures/18"));
    EXPECT_TRUE(ldb->Exists("/cards/X"));
}

TEST_F(LevelDBSubsystemTest, CorruptedStoreIsRepairedOnceAndOpened) {
    leaveStoreBehind(defaultPath);
    std::ofstream(defaultPath + "/CURRENT", std::ios::trunc) << "garbage";

    app.start();

    EXPECT_EQ(criticalLines(),
              std::vector<std::string>{"[Quillora LevelDB Subsystem] database corrupted, repair database: " +
                                       defaultPath});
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
        FAIL() << "initialize succeeded on a store that repair cannot mend";
    } catch (const Poco::RuntimeException& e) {
        EXPECT_EQ(e.message(), "database corrupted in location: " + defaultPath);
        EXPECT_EQ(e.code(), 0);
    }

    const auto lines = criticalLines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "[Quillora LevelDB Subsystem] database corrupted, repair database: " + defaultPath);
    EXPECT_NE(lines[1].find("IO error"), std::string::npos) << lines[1];
    EXPECT_EQ(lines[2], "[Quillora LevelDB Subsystem] database corrupted in locaiton: " + defaultPath);
}

TEST_F(LevelDBSubsystemTest, StoreInUseIsNeitherRepairedNorTouched) {
    std::filesystem::create_directories("repoDB");
    LDB running;
    ASSERT_TRUE(running.open(Poco::Path(defaultPath), true).ok());
    ASSERT_TRUE(running.Write("/cards/X/signatures/17", "{\"state\":\"new\"}").ok());

    try {
        app.start();
        FAIL() << "initialize succeeded on a store in use";
    } catch (const Poco::RuntimeException& e) {
        EXPECT_EQ(e.message(), "database corrupted in location: " + defaultPath);
        EXPECT_EQ(e.code(), 0);
    }

    EXPECT_TRUE(app.log().matching("repair").empty());
    const auto lines = criticalLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("IO error"), std::string::npos) << lines[0];
    EXPECT_EQ(lines[1], "[Quillora LevelDB Subsystem] database corrupted in locaiton: " + defaultPath);
    std::string value;
    ASSERT_TRUE(running.Read("/cards/X/signatures/17", value).ok());
    EXPECT_EQ(value, "{\"state\":\"new\"}");
}

TEST_F(LevelDBSubsystemTest, LocationBlockedByAFileFailsStartUpWithoutRepair) {
    std::ofstream("repoDB") << "not a directory";

    EXPECT_THROW(app.start(), Poco::RuntimeException);
    EXPECT_TRUE(app.log().matching("repair").empty());
}

TEST(LevelDBConfigurator, NullConfigurationIsRejectedByBothOperations) {
    using Operation = void (LevelDBConfigurator::*)(Poco::Util::AbstractConfiguration*);
    for (const Operation operation :
         {&LevelDBConfigurator::configure, &LevelDBConfigurator::configureLevelDB}) {
        LevelDBConfigurator configurator;
        try {
            (configurator.*operation)(nullptr);
            ADD_FAILURE() << "a null configuration was accepted";
        } catch (const Poco::NullPointerException& e) {
            EXPECT_NE(e.displayText().find("pConfig"), std::string::npos) << e.displayText();
        }
    }
}

TEST(LevelDBConfigurator, ConfigureLevelDBOnlyChecksItsArgument) {
    const testsupport::TemporaryDirectory directory;
    const std::string location = (directory.path() / "store").string();
    Poco::AutoPtr<Poco::Util::MapConfiguration> configuration(new Poco::Util::MapConfiguration);
    configuration->setString("leveldb.location", location);
    configuration->setString("leveldb.name", "named");

    LevelDBConfigurator configurator;
    configurator.configureLevelDB(configuration.get());
    EXPECT_FALSE(std::filesystem::exists(location));
    configurator.configure(configuration.get());
    EXPECT_TRUE(std::filesystem::is_directory(location));
    EXPECT_EQ(configurator.getDBPath(), location + "/named");
}
}  // namespace
