#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "Protocol/zmq/RequestClient.h"
#include "testing/corvant/ServerProcess.h"

namespace programtest {
namespace {

using testsupport::readFile;
using testsupport::ServerProcess;

const std::string ping = R"({"id":1,"jsonrpc":"2.0","method":"ping"})";
const std::string pong = R"({"id":1,"jsonrpc":"2.0","result":["pong"]})";
constexpr std::chrono::seconds replyBound{10};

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

    zmqlayer::RequestClient client(requestPort, replyBound);
    EXPECT_EQ(client.request(ping), pong);

    EXPECT_EQ(modeOf(server.runFile()), 0600u);
    EXPECT_EQ(modeOf(server.directory() / "run"), 0700u);
    EXPECT_EQ(modeOf(server.directory() / "db"), 0700u);
    EXPECT_EQ(modeOf(server.directory() / "db" / "defaultRepo"), 0700u);
    EXPECT_EQ(modeOf(server.directory() / "xdg" / "Halvenor" / "Quillora"), 0700u);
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
};

void PrintTo(const CommandLineCase& row, std::ostream* out) { *out << row.name; }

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
    EXPECT_FALSE(std::filesystem::exists(server.runFile()));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ServerCommandLine,
    ::testing::Values(CommandLineCase{"Help",
                                      {"/help"},
                                      true,
                                      0,
                                      {"Velmora.", "display help information on command line arguments"},
                                      {}},
                      CommandLineCase{"ShortHelp", {"/h"}, true, 0, {"Velmora."}, {}},
                      CommandLineCase{"UnknownOption", {"/nosuch"}, true, 78, {}, {}},
                      CommandLineCase{"HelpTwice", {"/help", "/h"}, true, 78, {}, {}},
                      CommandLineCase{"NoLogPath", {}, false, 70, {}, {"logging.channels.c1.path"}}),
    [](const ::testing::TestParamInfo<CommandLineCase>& info) { return std::string(info.param.name); });

TEST(ServerStart, ATerminationSignalDuringStartUpStillStopsInOrder) {
    ServerProcess server;
    server.start();
    // The log opens as the subsystems start, just before the store and the publisher's pause.
    ASSERT_TRUE(server.waitForFile(server.logFile())) << server.report();
    server.signal(SIGTERM);

    EXPECT_TRUE(exitedWith(server.waitForExit(), 0)) << server.report();
    EXPECT_FALSE(std::filesystem::exists(server.runFile()));
}

TEST(ServerStart, ARunFileThatCannotBeWrittenEndsStartUpWithoutARunFile) {
    ServerProcess server;
    std::filesystem::create_directory(server.directory() / "run");
    std::filesystem::create_symlink("/dev/full", server.directory() / "run" / "run.toml_tmp");
    server.start();

    EXPECT_TRUE(exitedWith(server.waitForExit(), 70)) << server.report();
    EXPECT_FALSE(std::filesystem::exists(server.runFile()));
    EXPECT_FALSE(std::filesystem::exists(
        std::filesystem::symlink_status(server.directory() / "run" / "run.toml_tmp")));
}

TEST(ServerStart, APublisherAddressBeyondLoopbackEndsStartUp) {
    ServerProcess server;
    server.configureWith({"publisher.address = 0.0.0.0"});
    server.start();

    EXPECT_TRUE(exitedWith(server.waitForExit(), 70)) << server.report();
    EXPECT_FALSE(std::filesystem::exists(server.runFile()));
}

TEST(ServerStart, ASecondServerOnTheSameStoreEndsStartUpAndLeavesTheFirstServing) {
    ServerProcess first;
    first.start();
    ASSERT_TRUE(first.waitForFile(first.runFile())) << first.report();
    zmqlayer::RequestClient client(first.requestPort(), replyBound);
    const std::string stored =
        R"({"id":2,"jsonrpc":"2.0","method":"create","params":{"data":{"name":"kept"},"subject":"/providers"}})";
    ASSERT_TRUE(client.request(stored));

    ServerProcess second;
    auto properties =
        ServerProcess::without(ServerProcess::standardProperties(second.directory()), "leveldb.location");
    properties.push_back("leveldb.location = " + (first.directory() / "db").string());
    second.configure(properties);
    second.start();

    EXPECT_TRUE(exitedWith(second.waitForExit(), 70));
    EXPECT_NE(second.standardError().find("database corrupted in location"), std::string::npos)
        << second.standardError();
    EXPECT_EQ(client.request(ping), pong);
    const auto read =
        client.request(R"({"id":3,"jsonrpc":"2.0","method":"read","params":{"subject":"/providers"}})");
    ASSERT_TRUE(read);
    EXPECT_NE(read->find(R"("data":{"name":"kept"})"), std::string::npos) << *read;
}

}  // namespace
}  // namespace programtest
