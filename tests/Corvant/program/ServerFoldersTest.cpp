// Corvant.properties may move the server's log, run file and store into a folder that every user may
// write, /tmp say. What another user planted there beforehand ends start-up before anything is
// written, and nothing is written to or through it; the user's own folders keep working.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "testing/corvant/ServerProcess.h"
#include "testing/support/OtherUserListener.h"
#include "testing/support/OtherUserProcess.h"
#include "testing/support/addAclEntry.h"
#include "testing/support/contentsOf.h"
#include "testing/support/makeGroupWritableFolder.h"
#include "testing/support/runDirectoryUnder.h"
#include "testing/support/usersPrivateGroup.h"

namespace programtest {
namespace {

namespace fs = std::filesystem;
using testsupport::OtherUserListener;
using testsupport::OtherUserProcess;
using testsupport::ServerProcess;

// The server's folder T, which others may enter, holding "S", sticky and writable by every user as
// /tmp is, and "precious", a file of the user's.
struct Places {
    explicit Places(const fs::path& top) : top(top) {
        fs::permissions(top, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
        fs::create_directory(shared());
        fs::permissions(shared(), fs::perms::all | fs::perms::sticky_bit);
        std::ofstream(precious()) << "the user's own\n";
        fs::permissions(precious(), fs::perms::owner_read | fs::perms::owner_write);
    }
    fs::path shared() const { return top / "S"; }
    fs::path precious() const { return top / "precious"; }
    std::string sharedText() const { return shared().string(); }

    const fs::path top;
};

bool madeFile(const fs::path& path) {
    const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
    return file >= 0 && ::fchmod(file, 0666) == 0 && ::write(file, "planted\n", 8) == 8 && ::close(file) == 0;
}

std::string logPath(const fs::path& file) { return "logging.channels.c1.path = " + file.string(); }
std::string runFolder(const fs::path& folder) { return "application.lockFileLocation = " + folder.string(); }
std::string storeFolder(const fs::path& folder) { return "leveldb.location = " + folder.string(); }

// What a row needs beyond the user: another user, to plant or to own what is planted, the user's
// private group, or a file system that takes ACLs.
enum class Needs { Nothing, AnotherUser, PrivateGroup, Acls };

struct FolderCase {
    const char* name;
    Needs needs;
    // The settings that replace the standard ones.
    std::function<std::vector<std::string>(const Places&)> settings;
    // Makes the plant; false when it could not.
    std::function<bool(const Places&)> plant;
    // What standard error says when start-up ends; empty when the server starts.
    std::function<std::string(const Places&)> says;
    // What must be as it was, the planted object or what it leads to.
    std::function<fs::path(const Places&)> kept;
    // Where the run file goes.
    std::function<fs::path(const Places&)> runFile = [](const Places& at) {
        return at.top / "run" / "run.toml";
    };
};

void PrintTo(const FolderCase& row, std::ostream* out) { *out << row.name; }

// The keys of the settings, each "key = value".
std::vector<std::string> withSettings(std::vector<std::string> lines,
                                      const std::vector<std::string>& settings) {
    for (const auto& setting : settings) {
        lines = ServerProcess::without(lines, setting.substr(0, setting.find(" =")));
        lines.push_back(setting);
    }
    return lines;
}

class ServerFolders : public ::testing::TestWithParam<FolderCase> {};

TEST_P(ServerFolders, AreTheUsersOwnBeforeAnythingIsWritten) {
    const FolderCase& row = GetParam();
    if (row.needs == Needs::AnotherUser && !OtherUserListener::possible())
        GTEST_SKIP() << "needs root to plant as another user";
    if (row.needs == Needs::PrivateGroup && !testsupport::usersPrivateGroup())
        GTEST_SKIP() << "needs a private group of the user's";
    if (row.needs == Needs::Acls && !testsupport::temporaryFoldersTakeAcls())
        GTEST_SKIP() << "needs a file system that takes ACLs";
    ServerProcess server;
    const Places at(server.directory());
    server.configure(withSettings(ServerProcess::standardProperties(at.top), row.settings(at)));
    ASSERT_TRUE(row.plant(at));
    const fs::path kept = row.kept(at);
    const std::optional<std::string> before = testsupport::contentsOf(kept);
    server.start();

    const std::string says = row.says(at);
    const fs::path runFile = row.runFile(at);
    if (says.empty()) {
        ASSERT_TRUE(server.waitForFile(runFile)) << server.report();
        struct stat status {};
        ASSERT_EQ(0, ::lstat(runFile.c_str(), &status));
        EXPECT_EQ(::geteuid(), status.st_uid);
        EXPECT_EQ(static_cast<mode_t>(S_IFREG | 0600), status.st_mode);
        server.signal(SIGTERM);
        const auto exit = server.waitForExit();
        ASSERT_TRUE(exit.has_value());
        EXPECT_TRUE(WIFEXITED(*exit) && WEXITSTATUS(*exit) == 0) << server.report();
    } else {
        const auto exit = server.waitForExit();
        EXPECT_TRUE(exit && WIFEXITED(*exit) && WEXITSTATUS(*exit) == 70) << server.report();
        EXPECT_EQ(server.standardError(), says + "\n");
        EXPECT_FALSE(fs::exists(fs::symlink_status(runFile)));
    }
    EXPECT_EQ(before, testsupport::contentsOf(kept));
}

// What standard error says of the shared folder S as the `role` folder, named as the server names it.
std::function<std::string(const Places&)> sharedFolderRefusedAs(const std::string& role,
                                                                const std::string& named) {
    return [role, named](const Places& at) {
        return "The " + role + " folder " + at.sharedText() + named + " cannot be used: " + at.sharedText() +
               " may be written by every user";
    };
}

// What another user plants in the shared folder, planted when this process may act as another user.
// The shared folder is refused whatever stands in it, so that an ordinary user runs the row too, and
// then without the plant.
std::function<bool(const Places&)> plantedByAnotherUserWhenPossible(
    const std::function<bool(const Places&)>& plant) {
    return [plant](const Places& at) {
        return !OtherUserListener::possible() || OtherUserProcess::runAsOtherUser([&] { return plant(at); });
    };
}

// A folder "open" in T that every user may write, not sticky.
bool madeOpenFolder(const Places& at) {
    return fs::create_directory(at.top / "open") && ::chmod((at.top / "open").c_str(), 0777) == 0;
}

// A folder "acl" in T that others may read and search, whose ACL gives another user `permissions`.
bool madeAclFolder(const Places& at, unsigned permissions) {
    const fs::path folder = at.top / "acl";
    return fs::create_directory(folder) && ::chmod(folder.c_str(), 0755) == 0 &&
           testsupport::addAclEntry(folder, testsupport::AclNamed::User, testsupport::notThisUsersId(),
                                    permissions);
}

// The log, the run file and the store, all in `folder`.
std::vector<std::string> everythingIn(const fs::path& folder) {
    return {logPath(folder / "Corvant.log"), runFolder(folder), storeFolder(folder)};
}

const auto noPlant = [](const Places&) { return true; };
const auto starts = [](const Places&) { return std::string(); };
const auto nothingKept = [](const Places& at) { return at.precious(); };

INSTANTIATE_TEST_SUITE_P(
    Plants, ServerFolders,
    ::testing::Values(
        FolderCase{"ASharedFolderForTheLogWhereAnotherUserMadeTheFile", Needs::Nothing,
                   [](const Places& at) { return std::vector{logPath(at.shared() / "Corvant.log")}; },
                   plantedByAnotherUserWhenPossible([](const Places& at) {
                       return madeFile(at.shared() / "Corvant.log");
                   }),
                   sharedFolderRefusedAs("log", ""),
                   [](const Places& at) { return at.shared() / "Corvant.log"; }},
        FolderCase{"ASharedFolderForTheLogWhereAnotherUserLinkedTheFile", Needs::Nothing,
                   [](const Places& at) { return std::vector{logPath(at.shared() / "Corvant.log")}; },
                   plantedByAnotherUserWhenPossible([](const Places& at) {
                       return ::symlink(at.precious().c_str(), (at.shared() / "Corvant.log").c_str()) == 0;
                   }),
                   sharedFolderRefusedAs("log", ""), nothingKept},
        FolderCase{"ASharedFolderForTheRunFileWhereAnotherUserLinkedTheTemporary", Needs::Nothing,
                   [](const Places& at) { return std::vector{runFolder(at.shared())}; },
                   plantedByAnotherUserWhenPossible([](const Places& at) {
                       return ::symlink(at.precious().c_str(), (at.shared() / "run.toml_tmp").c_str()) == 0;
                   }),
                   sharedFolderRefusedAs("run file", "/"), nothingKept,
                   [](const Places& at) { return at.shared() / "run.toml"; }},
        FolderCase{"ASharedFolderForTheRunFileWhereAnotherUserMadeTheTemporary", Needs::Nothing,
                   [](const Places& at) { return std::vector{runFolder(at.shared())}; },
                   plantedByAnotherUserWhenPossible([](const Places& at) {
                       return madeFile(at.shared() / "run.toml_tmp");
                   }),
                   sharedFolderRefusedAs("run file", "/"),
                   [](const Places& at) { return at.shared() / "run.toml_tmp"; },
                   [](const Places& at) { return at.shared() / "run.toml"; }},
        // A folder that every user may write is refused as the last folder of the log's path, sticky
        // or not, and said so; on the way, where being sticky would do, it is said to be not sticky.
        FolderCase{"AFolderEveryUserMayWriteForTheLog", Needs::Nothing,
                   [](const Places& at) { return std::vector{logPath(at.top / "open" / "Corvant.log")}; },
                   madeOpenFolder,
                   [](const Places& at) {
                       const std::string folder = (at.top / "open").string();
                       return "The log folder " + folder + " cannot be used: " + folder +
                              " may be written by every user";
                   },
                   nothingKept},
        FolderCase{
            "AFolderEveryUserMayWriteOnTheWayToTheLog", Needs::Nothing,
            [](const Places& at) { return std::vector{logPath(at.top / "open" / "logs" / "Corvant.log")}; },
            madeOpenFolder,
            [](const Places& at) {
                const std::string folder = (at.top / "open").string();
                return "The log folder " + folder + "/logs cannot be used: " + folder +
                       " may be written by every user and is not sticky";
            },
            nothingKept},
        FolderCase{"AFolderWhoseAclLetsAnotherUserWriteForTheLogRunFileAndStore", Needs::Acls,
                   [](const Places& at) { return everythingIn(at.top / "acl"); },
                   [](const Places& at) { return madeAclFolder(at, 7); },
                   [](const Places& at) {
                       const std::string folder = (at.top / "acl").string();
                       return "The log folder " + folder + " cannot be used: " + folder +
                              " may be written by another user its ACL names";
                   },
                   nothingKept, [](const Places& at) { return at.top / "acl" / "run.toml"; }},
        FolderCase{"AFolderWhoseAclLetsAnotherUserOnlyReadForTheLogRunFileAndStore", Needs::Acls,
                   [](const Places& at) { return everythingIn(at.top / "acl"); },
                   [](const Places& at) { return madeAclFolder(at, 5); }, starts, nothingKept,
                   [](const Places& at) { return at.top / "acl" / "run.toml"; }},
        // Where the kernel does not protect hard links, another user may give a link of the user's,
        // or of root's, a second name in the shared folder, leading wherever the link leads.
        FolderCase{"ASecondNameOfALinkOfTheUsersForTheLogRunFileAndStore", Needs::Nothing,
                   [](const Places& at) { return everythingIn(at.shared() / "q"); },
                   [](const Places& at) {
                       const fs::path link = at.top / "link";
                       return fs::create_directory(at.top / "elsewhere") &&
                              ::symlink((at.top / "elsewhere").c_str(), link.c_str()) == 0 &&
                              ::link(link.c_str(), (at.shared() / "q").c_str()) == 0;
                   },
                   [](const Places& at) {
                       const std::string folder = (at.shared() / "q").string();
                       return "The log folder " + folder + " cannot be used: " + folder +
                              " is a link with more than one name";
                   },
                   [](const Places& at) { return at.top / "elsewhere" / "Corvant.log"; },
                   [](const Places& at) { return at.top / "elsewhere" / "run.toml"; }},
        FolderCase{"AFolderOfAnotherUserForTheLog", Needs::AnotherUser,
                   [](const Places& at) { return std::vector{logPath(at.shared() / "q" / "Corvant.log")}; },
                   [](const Places& at) {
                       const fs::path folder = at.shared() / "q";
                       return OtherUserProcess::runAsOtherUser([&] {
                           return ::mkdir(folder.c_str(), 0777) == 0 && ::chmod(folder.c_str(), 0777) == 0;
                       });
                   },
                   [](const Places& at) {
                       const std::string folder = (at.shared() / "q").string();
                       return "The log folder " + folder + " cannot be used: " + folder +
                              " belongs to another user";
                   },
                   [](const Places& at) { return at.shared() / "q" / "Corvant.log"; }},
        FolderCase{"AFolderOfAnotherUserForTheStore", Needs::AnotherUser,
                   [](const Places& at) { return std::vector{storeFolder(at.shared() / "repoDB")}; },
                   [](const Places& at) {
                       const fs::path folder = at.shared() / "repoDB";
                       return OtherUserProcess::runAsOtherUser(
                           [&] { return ::mkdir(folder.c_str(), 0755) == 0; });
                   },
                   [](const Places& at) {
                       const std::string folder = (at.shared() / "repoDB").string();
                       return "The store folder " + folder + "/defaultRepo cannot be used: " + folder +
                              " belongs to another user";
                   },
                   [](const Places& at) { return at.shared() / "repoDB" / "defaultRepo" / "LOCK"; }},
        // In a folder of the user's, where no other user can change anything, a file or a link that
        // stands under the name is refused as the log, and is only removed as the run file's temporary.
        FolderCase{"ALinkOfTheUsersAsTheLog", Needs::Nothing,
                   [](const Places&) { return std::vector<std::string>{}; },
                   [](const Places& at) {
                       return ::symlink(at.precious().c_str(), (at.top / "log.txt").c_str()) == 0;
                   },
                   [](const Places& at) {
                       const std::string file = (at.top / "log.txt").string();
                       return "The log file " + file + " cannot be used: " + file +
                              " is a symbolic link, which is never followed";
                   },
                   nothingKept},
        FolderCase{"AFileOfAnotherUserAsTheLog", Needs::AnotherUser,
                   [](const Places&) { return std::vector<std::string>{}; },
                   [](const Places& at) {
                       const fs::path file = at.top / "log.txt";
                       return madeFile(file) &&
                              ::chown(file.c_str(), OtherUserListener::kUid, OtherUserListener::kUid) == 0;
                   },
                   [](const Places& at) {
                       const std::string file = (at.top / "log.txt").string();
                       return "The log file " + file + " cannot be used: " + file +
                              " belongs to another user";
                   },
                   [](const Places& at) { return at.top / "log.txt"; }},
        FolderCase{"ALinkAsTheRunFilesTemporaryInTheUsersFolder", Needs::Nothing,
                   [](const Places&) { return std::vector<std::string>{}; },
                   [](const Places& at) {
                       const fs::path link = at.top / "run" / "run.toml_tmp";
                       return fs::create_directory(at.top / "run") &&
                              ::symlink(at.precious().c_str(), link.c_str()) == 0;
                   },
                   starts, nothingKept},
        FolderCase{"AFileOfAnotherUserAsTheRunFilesTemporaryInTheUsersFolder", Needs::AnotherUser,
                   [](const Places&) { return std::vector<std::string>{}; },
                   [](const Places& at) {
                       // The planted file, kept under a second name of the user's to be read afterwards.
                       const fs::path file = at.top / "run" / "run.toml_tmp";
                       return fs::create_directory(at.top / "run") && madeFile(file) &&
                              ::chown(file.c_str(), OtherUserListener::kUid, OtherUserListener::kUid) == 0 &&
                              ::link(file.c_str(), (at.top / "planted").c_str()) == 0;
                   },
                   starts, [](const Places& at) { return at.top / "planted"; }},
        FolderCase{
            "TheShippedLocations", Needs::Nothing,
            [](const Places&) {
                std::vector<std::string> shipped;
                std::ifstream in(SHIPPED_PROPERTIES);
                for (std::string line; std::getline(in, line);)
                    if (line.find(" = ") != std::string::npos && line[0] != '#') shipped.push_back(line);
                // No connector, whose service would have to answer first.
                shipped.push_back("repository.quilloras =");
                return shipped;
            },
            noPlant, starts, nothingKept,
            [](const Places& at) { return testsupport::runDirectoryUnder(at.top / "home") / "run.toml"; }},
        FolderCase{"APrivateTemporaryFolder", Needs::Nothing,
                   [](const Places&) { return std::vector<std::string>{}; }, noPlant, starts, nothingKept},
        FolderCase{"AFolderOfTheUsersPrivateGroup", Needs::PrivateGroup,
                   [](const Places& at) {
                       const fs::path folder = at.top / "grouped";
                       return std::vector{logPath(folder / "Corvant.log"), runFolder(folder / "run"),
                                          storeFolder(folder / "db")};
                   },
                   [](const Places& at) {
                       return testsupport::makeGroupWritableFolder(at.top / "grouped",
                                                                   *testsupport::usersPrivateGroup());
                   },
                   starts, nothingKept,
                   [](const Places& at) { return at.top / "grouped" / "run" / "run.toml"; }}),
    [](const ::testing::TestParamInfo<FolderCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace programtest
