#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "FakeSigningService.h"
#include "Ping.h"
#include "Protocol/zmq/RequestClient.h"
#include "testing/corvant/ServerProcess.h"
#include "testing/support/OtherUserListener.h"
#include "testing/support/within.h"

namespace programtest {
namespace {

using testsupport::ChildProcess;
using testsupport::OtherUserListener;
using testsupport::readFile;
using testsupport::ServerProcess;
using testsupport::within;

constexpr std::chrono::seconds startReplyBound{10};

unsigned modeOf(const std::filesystem::path& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return 0;
    return status.st_mode & 07777;
}

// True when the wait status says the child returned this exit code.
::testing::AssertionResult exitedWith(const std::optional<int>& status, int code) {
    if (!status) return ::testing::AssertionFailure() << "still running";
    if (!WIFEXITED(*status)) return ::testing::AssertionFailure() << "ended by signal " << WTERMSIG(*status);
    if (WEXITSTATUS(*status) != code)
        return ::testing::AssertionFailure() << "exit code " << WEXITSTATUS(*status);
    return ::testing::AssertionSuccess();
}

TEST(ServerStart, PublishesItsProbedPortsOnceItAnswersAndKeepsItsFilesPrivate) {
    ServerProcess server;
    server.configureWith({"Corvant.port = 1", "publisher.port = 2"});
    server.start();
    ASSERT_TRUE(server.waitForFile(server.runFile())) << server.report();

    const int requestPort = server.requestPort();
    const int publisherPort = server.publisherPort();
    EXPECT_NE(requestPort, publisherPort);
    EXPECT_GT(requestPort, 2);
    EXPECT_GT(publisherPort, 2);
    EXPECT_EQ(readFile(server.runFile()),
              "[server]\npid = " + std::to_string(server.pid()) +
                  "\nip = \"127.0.0.1\"\nport = " + std::to_string(requestPort) +
                  "\n\n[publisher]\nip = \"127.0.0.1\"\nport = " + std::to_string(publisherPort) + "\n");
    EXPECT_FALSE(std::filesystem::exists(server.directory() / "run" / "run.toml_tmp"));

    zmqlayer::RequestClient client(requestPort, startReplyBound);
    EXPECT_EQ(client.request(ping), pong);

    EXPECT_EQ(modeOf(server.runFile()), 0600u);
    EXPECT_EQ(modeOf(server.directory() / "run"), 0700u);
    EXPECT_EQ(modeOf(server.directory() / "db"), 0700u);
    EXPECT_EQ(modeOf(server.directory() / "db" / "defaultRepo"), 0700u);
    EXPECT_EQ(modeOf(server.directory() / "xdg" / "Halvenor" / "Quillora"), 0700u);
}

// The decimal number that follows the first `label` in the text; 0 when there is none.
int numberAfter(const std::string& text, const std::string& label) {
    const std::size_t at = text.find(label);
    if (at == std::string::npos) return 0;
    std::istringstream digits(text.substr(at + label.size()));
    int number = 0;
    digits >> number;
    return number;
}

// The server's process that "--daemon" leaves running after the program it was started as has
// ended. This process adopts it (as the subreaper of its descendants), so it can be stopped and its
// end awaited; it is killed, if still running, when the object ends.
class DetachedServer {
public:
    DetachedServer() { ::prctl(PR_SET_CHILD_SUBREAPER, 1); }
    ~DetachedServer() {
        ::prctl(PR_SET_CHILD_SUBREAPER, 0);
        if (_pid <= 0 || _status) return;
        ::kill(_pid, SIGKILL);
        ::waitpid(_pid, nullptr, 0);
    }
    DetachedServer(const DetachedServer&) = delete;
    DetachedServer& operator=(const DetachedServer&) = delete;

    // Takes the process the run file names.
    bool adopt(const std::filesystem::path& runFile) {
        _pid = numberAfter(readFile(runFile), "pid = ");
        return _pid > 0;
    }

    // Sends SIGTERM and waits for the end; the wait status, or nothing when it did not end in time.
    std::optional<int> stop() {
        ::kill(_pid, SIGTERM);
        within(ServerProcess::exitBound, [this] {
            int status = 0;
            if (::waitpid(_pid, &status, WNOHANG) == _pid) _status = status;
            return _status.has_value();
        });
        return _status;
    }

private:
    pid_t _pid = 0;
    std::optional<int> _status;
};

std::string octal(unsigned mode) {
    std::ostringstream text;
    text << std::oct << mode;
    return text.str();
}

// Every directory below the roots, the roots included, and every file in them, with its mode.
std::vector<std::pair<std::filesystem::path, unsigned>> modesBelow(
    const std::vector<std::filesystem::path>& roots) {
    std::vector<std::pair<std::filesystem::path, unsigned>> modes;
    for (const auto& root : roots) {
        modes.emplace_back(root, modeOf(root));
        if (!std::filesystem::is_directory(root)) continue;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
            modes.emplace_back(entry.path(), modeOf(entry.path()));
    }
    return modes;
}

TEST(ServerStart, DetachedByDaemonItKeepsItsFilesPrivateUnderAGroupReadableUmask) {
    ServerProcess server;
    DetachedServer detached;
    const mode_t umaskBefore = ::umask(022);
    server.start({"--daemon"});
    ::umask(umaskBefore);
    EXPECT_TRUE(exitedWith(server.waitForExit(), 0)) << server.report();
    ASSERT_TRUE(within(ServerProcess::startBound, [&] { return std::filesystem::exists(server.runFile()); }))
        << server.report();
    ASSERT_TRUE(detached.adopt(server.runFile()));

    const auto& t = server.directory();
    const auto modes = modesBelow({t / "run", t / "db", t / "xdg", server.logFile()});
    EXPECT_GE(modes.size(), 10u) << "the run file, the store's files, the log and their directories";
    for (const auto& [path, mode] : modes)
        EXPECT_EQ(octal(mode), std::filesystem::is_directory(path) ? "700" : "600") << path;

    const auto status = detached.stop();
    ASSERT_TRUE(status) << server.report();
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "wait status " << *status;
    EXPECT_FALSE(std::filesystem::exists(server.runFile()));
}

TEST(ServerStart, AStaleRunFileIsReplacedOnlyOnceTheServerIsReady) {
    for (const char* name :
         {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "no_proxy"})
        ::unsetenv(name);
    // The connector is not ready before the service has answered it: the service holds every request.
    fake::FakeSigningService service;
    fake::FaultRule held;
    held.stall = true;
    service.model().addFault(held);

    ServerProcess server;
    auto lines =
        ServerProcess::without(ServerProcess::standardProperties(server.directory()), "repository.quilloras");
    lines.push_back("tavrel.uri = http://127.0.0.1:" + std::to_string(service.port()) + "/");
    server.configure(lines);
    const std::string stale = "[server]\npid = 1\nip = \"127.0.0.1\"\nport = 1\n";
    std::filesystem::create_directory(server.directory() / "run");
    std::ofstream(server.runFile()) << stale;
    server.start();

    ASSERT_TRUE(service.model().waitForRequests("", ".*", 1, ServerProcess::startBound)) << server.report();
    int port = 0;
    ASSERT_TRUE(within(ServerProcess::startBound, [&] {
        port = numberAfter(server.log(), "Initializing Velmora on port: ");
        return port > 0;
    })) << server.report();
    zmqlayer::RequestClient client(port, startReplyBound);
    EXPECT_EQ(client.request(ping), pong) << "the server answers before it is ready";
    EXPECT_EQ(readFile(server.runFile()), stale);

    service.model().releaseStalls();
    ASSERT_TRUE(within(ServerProcess::startBound, [&] { return readFile(server.runFile()) != stale; }))
        << server.report();
    EXPECT_NE(readFile(server.runFile()).find("pid = " + std::to_string(server.pid()) + "\n"),
              std::string::npos)
        << readFile(server.runFile());
    EXPECT_EQ(server.requestPort(), port);
}

TEST(ServerStart, WithoutALockFileLocationTheRunFileGoesIntoTheDataDirectory) {
    ServerProcess server;
    server.configure(ServerProcess::without(ServerProcess::standardProperties(server.directory()),
                                            "application.lockFileLocation"));
    server.start();

    // XDG_DATA_HOME is T/xdg, without a trailing "/".
    const auto runFile = server.directory() / "xdg" / "Halvenor" / "Quillora" / "run.toml";
    ASSERT_TRUE(server.waitForFile(runFile)) << server.report();
    EXPECT_FALSE(std::filesystem::exists(server.runFile()));
}

struct CommandLineCase {
    const char* name;
    std::vector<std::string> arguments;
    bool withLogPath;
    int exitCode;
    std::vector<std::string> inStandardOutput;
    std::vector<std::string> inStandardError;
    std::vector<std::string> notInStandardOutput;
};

void PrintTo(const CommandLineCase& row, std::ostream* out) { *out << row.name; }

// The help names the option as the server takes it, and not in the Unix style, whose words start
// the server instead.
const std::vector<std::string> helpText{"usage: Corvant OPTIONS\nVelmora.\n",
                                        "\n/h, /help  display help information on command line arguments\n"};
const std::vector<std::string> unixStyleOptions{"--help", "-h"};

class ServerCommandLine : public ::testing::TestWithParam<CommandLineCase> {};

TEST_P(ServerCommandLine, EndsWithItsExitCodeAndWritesNoRunFile) {
    const CommandLineCase& row = GetParam();
    ServerProcess server;
    const auto properties = ServerProcess::standardProperties(server.directory());
    server.configure(row.withLogPath ? properties
                                     : ServerProcess::without(properties, "logging.channels.c1.path"));
    server.start(row.arguments);

    EXPECT_TRUE(exitedWith(server.waitForExit(), row.exitCode)) << server.report();
    for (const auto& text : row.inStandardOutput)
        EXPECT_NE(server.standardOutput().find(text), std::string::npos)
            << text << " in " << server.standardOutput();
    for (const auto& text : row.inStandardError)
        EXPECT_NE(server.standardError().find(text), std::string::npos)
            << text << " in " << server.standardError();
    for (const auto& text : row.notInStandardOutput)
        EXPECT_EQ(server.standardOutput().find(text), std::string::npos)
            << text << " in " << server.standardOutput();
    EXPECT_FALSE(std::filesystem::exists(server.runFile()));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ServerCommandLine,
    ::testing::Values(CommandLineCase{"Help", {"/help"}, true, 0, helpText, {}, unixStyleOptions},
                      CommandLineCase{"ShortHelp", {"/h"}, true, 0, helpText, {}, unixStyleOptions},
                      CommandLineCase{"UnknownOption", {"/nosuch"}, true, 78, {}, {}, {}},
                      CommandLineCase{"HelpTwice", {"/help", "/h"}, true, 78, {}, {}, {}},
                      CommandLineCase{"NoLogPath", {}, false, 70, {}, {"logging.channels.c1.path"}, {}}),
    [](const ::testing::TestParamInfo<CommandLineCase>& info) { return std::string(info.param.name); });

// The words that the help leaves out are no options: the server starts, and prints no help.
TEST(ServerStart, TakesTheUnixStyleHelpWordsForNoOptionsAndServes) {
    ServerProcess server;
    server.start({"--help", "-h"});

    ASSERT_TRUE(server.waitForFile(server.runFile())) << server.report();
    zmqlayer::RequestClient client(server.requestPort(), startReplyBound);
    EXPECT_EQ(client.request(ping), pong);
    EXPECT_EQ(server.standardOutput(), "");
}

TEST(ServerStart, ATerminationSignalDuringStartUpStillStopsInOrder) {
    ServerProcess server;
    server.start();
    // The log's first line comes as the subsystems start, just before the store and the publisher's
    // pause; the file itself is made before.
    ASSERT_TRUE(within(ServerProcess::startBound, [&] { return !server.log().empty(); })) << server.report();
    server.signal(SIGTERM);

    EXPECT_TRUE(exitedWith(server.waitForExit(), 0)) << server.report();
    EXPECT_FALSE(std::filesystem::exists(server.runFile()));
}

// A folder the server cannot make ends start-up before the log opens: it is told once, and with it no
// stop of subsystems that never started.
TEST(ServerStart, AHomeItMayNotWriteIsToldOnce) {
    ServerProcess server;
    auto properties = ServerProcess::without(ServerProcess::standardProperties(server.directory()),
                                             "logging.channels.c1.path");
    properties.push_back("logging.channels.c1.path = ${system.homeDir}.local/share/quillora/Corvant.log");
    server.configure(properties);
    std::filesystem::permissions(server.directory() / "home", std::filesystem::perms(0555));
    // Root may write any folder, whatever its mode.
    server.start({}, OtherUserListener::possible() ? ChildProcess::User::Other : ChildProcess::User::ThisOne);

    EXPECT_TRUE(exitedWith(server.waitForExit(), 70)) << server.report();
    const std::string home = (server.directory() / "home").string();
    EXPECT_EQ(server.standardError(), "The log folder " + home + "/.local/share/quillora cannot be made: " +
                                          home + "/.local: " + std::strerror(EACCES) + "\n");
    EXPECT_FALSE(std::filesystem::exists(server.runFile()));
}

TEST(ServerStart, APublisherAddressBeyondLoopbackEndsStartUp) {
    ServerProcess server;
    server.configureWith({"publisher.address = 0.0.0.0"});
    server.start();

    EXPECT_TRUE(exitedWith(server.waitForExit(), 70)) << server.report();
    EXPECT_FALSE(std::filesystem::exists(server.runFile()));
}

// Whether the text speaks of corruption, in any case.
bool mentionsCorruption(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text.find("corrupt") != std::string::npos;
}

// A second server on the store of a running one, started as a server or only for its help text:
// both open the store at start-up.
class SecondServerOnAHeldStore : public ::testing::TestWithParam<std::vector<std::string>> {};

TEST_P(SecondServerOnAHeldStore, EndsStartUpNamingTheStoreInUseAndLeavesTheFirstServing) {
    ServerProcess first;
    first.start();
    ASSERT_TRUE(first.waitForFile(first.runFile())) << first.report();
    zmqlayer::RequestClient client(first.requestPort(), startReplyBound);
    const std::string stored =
        R"({"id":2,"jsonrpc":"2.0","method":"create","params":{"data":{"name":"kept"},"subject":"/providers"}})";
    ASSERT_TRUE(client.request(stored));

    ServerProcess second;
    auto properties =
        ServerProcess::without(ServerProcess::standardProperties(second.directory()), "leveldb.location");
    properties.push_back("leveldb.location = " + (first.directory() / "db").string());
    second.configure(properties);
    second.start(GetParam());

    EXPECT_TRUE(exitedWith(second.waitForExit(), 70)) << second.report();
    const std::string store = (first.directory() / "db" / "defaultRepo").string();
    const std::string standardError = second.standardError();
    EXPECT_NE(standardError.find("database in use by another server in location: " + store +
                                 " (IO error: lock " + store + "/LOCK: "),
              std::string::npos)
        << standardError;
    EXPECT_FALSE(mentionsCorruption(standardError)) << standardError;

    EXPECT_EQ(client.request(ping), pong);
    const auto read =
        client.request(R"({"id":3,"jsonrpc":"2.0","method":"read","params":{"subject":"/providers"}})");
    ASSERT_TRUE(read);
    EXPECT_NE(read->find(R"("data":{"name":"kept"})"), std::string::npos) << *read;
}

INSTANTIATE_TEST_SUITE_P(Arguments, SecondServerOnAHeldStore,
                         ::testing::Values(std::vector<std::string>{}, std::vector<std::string>{"/help"}),
                         [](const ::testing::TestParamInfo<std::vector<std::string>>& info) {
                             return std::string(info.param.empty() ? "Serve" : "Help");
                         });

// A store folder the server cannot open. Only damage is called corruption: the word could lead a
// user to delete a sound store, so any other cause is told without a repair: a folder that cannot be
// made or written in the system's words, the rest in LevelDB's.
struct UnopenableStoreCase {
    const char* name;
    // Puts the cause in the store folder's place.
    std::function<void(const std::filesystem::path& store)> prepare;
    // What standard error says, given the store folder's path.
    std::function<std::string(const std::string& store)> says;
    bool damaged;
};

void PrintTo(const UnopenableStoreCase& row, std::ostream* out) { *out << row.name; }

std::string cannotBeOpened(const std::string& store, int error) {
    return "database cannot be opened in location: " + store + " (IO error: " + store +
           "/LOCK: " + std::strerror(error) + ")";
}

std::string storeFolderCannotBe(const std::string& what, const std::string& store, const std::string& why) {
    return "The store folder " + store + " cannot be " + what + ": " + why;
}

// The reason of a folder that cannot be made: the part of its path that failed, and the error.
std::string failedAt(const std::string& part, int error) { return part + ": " + std::strerror(error); }

// Replaces the folder at `path` with a file.
void putAFileInPlaceOf(const std::filesystem::path& path) {
    std::filesystem::remove_all(path);
    std::ofstream(path) << "not a folder";
}

class UnopenableStore : public ::testing::TestWithParam<UnopenableStoreCase> {};

TEST_P(UnopenableStore, EndsStartUpSayingWhy) {
    const UnopenableStoreCase& row = GetParam();
    ServerProcess server;
    const std::filesystem::path store = server.directory() / "db" / "defaultRepo";
    std::filesystem::create_directories(store.parent_path());
    row.prepare(store);
    // Root may write any folder, whatever its mode.
    server.start({}, OtherUserListener::possible() ? ChildProcess::User::Other : ChildProcess::User::ThisOne);

    EXPECT_TRUE(exitedWith(server.waitForExit(), 70)) << server.report();
    const std::string says = row.says(store.string());
    EXPECT_NE(server.standardError().find(says), std::string::npos) << says << " in " << server.report();
    if (!row.damaged) {
        EXPECT_FALSE(mentionsCorruption(server.report())) << server.report();
        EXPECT_EQ(server.log().find("repair"), std::string::npos) << server.log();
    }
    EXPECT_FALSE(std::filesystem::exists(server.runFile()));
}

INSTANTIATE_TEST_SUITE_P(
    Causes, UnopenableStore,
    ::testing::Values(
        UnopenableStoreCase{"AFolderTheServerMayNotWrite",
                            [](const std::filesystem::path& store) {
                                std::filesystem::create_directory(store);
                                std::filesystem::permissions(store, std::filesystem::perms(0555));
                            },
                            [](const std::string& store) {
                                return storeFolderCannotBe("written", store, std::strerror(EACCES));
                            },
                            false},
        // The server makes the store's folder before LevelDB opens it, and names the part of its path
        // that it could not make.
        UnopenableStoreCase{"AFolderThatMayNotHoldIt",
                            [](const std::filesystem::path& store) {
                                std::filesystem::permissions(store.parent_path(),
                                                             std::filesystem::perms(0555));
                            },
                            [](const std::string& store) {
                                return storeFolderCannotBe("made", store, failedAt(store, EACCES));
                            },
                            false},
        UnopenableStoreCase{"AFileInItsPlace",
                            [](const std::filesystem::path& store) { putAFileInPlaceOf(store); },
                            [](const std::string& store) {
                                return storeFolderCannotBe("made", store, failedAt(store, ENOTDIR));
                            },
                            false},
        UnopenableStoreCase{
            "AFileInPlaceOfTheFolderAboveIt",
            [](const std::filesystem::path& store) { putAFileInPlaceOf(store.parent_path()); },
            [](const std::string& store) {
                const std::string above = std::filesystem::path(store).parent_path().string();
                return storeFolderCannotBe("made", store, failedAt(above, ENOTDIR));
            },
            false},
        UnopenableStoreCase{"ALockFileTheServerMayNotWrite",
                            [](const std::filesystem::path& store) {
                                std::filesystem::create_directory(store);
                                std::ofstream(store / "LOCK");
                                std::filesystem::permissions(store / "LOCK", std::filesystem::perms(0444));
                            },
                            [](const std::string& store) { return cannotBeOpened(store, EACCES); }, false},
        UnopenableStoreCase{
            "DamageThatRepairCannotMend",
            [](const std::filesystem::path& store) {
                std::filesystem::create_directory(store);
                std::ofstream(store / "CURRENT") << "garbage";
                // The repair writes its new manifest here first.
                std::filesystem::create_directory(store / "000001.dbtmp");
            },
            [](const std::string& store) { return "database corrupted in location: " + store; }, true}),
    [](const ::testing::TestParamInfo<UnopenableStoreCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace programtest
