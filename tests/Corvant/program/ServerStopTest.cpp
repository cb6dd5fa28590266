/*
 * Runs real server processes to their end and checks what they leave behind: the wait status, the
 * run file, the last published frame and the log. Both tests wait for the run file before they ask
 * for a port. The first then subscribes, triggers the stop and reads the frames after the exit;
 * the second sends its requests one by one, the last of them a shutdown, and reads the log once
 * the process is gone, when no line can be added.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "Protocol/zmq/RequestClient.h"
#include "Subscription.h"
#include "testing/corvant/ServerProcess.h"
#include "testing/support/within.h"

namespace programtest {
namespace {

using testsupport::readFile;
using testsupport::ServerProcess;

const std::string shutdownNotice =
    R"({"jsonrpc":"2.0","method":"changed","params":{"subject":"/SHUTDOWN","typeOfChange":"creation"}})";

// The parameter picks the way to stop: true for a shutdown request, false for SIGTERM.
class ServerStop : public ::testing::TestWithParam<bool> {};

TEST_P(ServerStop, StopsInOrderAndAnnouncesItLast) {
    const bool byRequest = GetParam();
    ServerProcess server;
    server.start();
    ASSERT_TRUE(server.waitForFile(server.runFile())) << server.report();
    zmqlayer::RequestClient client(server.requestPort(), std::chrono::seconds(10));
    Subscription subscription("tcp://127.0.0.1:" + std::to_string(server.publisherPort()));
    // Joining comes before the stop, as a subscriber gets nothing that was published before it
    // joined.
    ASSERT_TRUE(subscription.join(client));

    if (byRequest)
        EXPECT_EQ(client.request(R"({"id":1,"jsonrpc":"2.0","method":"shutdown"})"),
                  R"({"id":1,"jsonrpc":"2.0","result":["OK"]})");
    else
        server.signal(SIGTERM);

    const auto status = server.waitForExit();
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "wait status " << *status;
    EXPECT_FALSE(std::filesystem::exists(server.runFile()));
    // Drained only after the exit, so no later frame can follow the one taken as last.
    const auto frames = subscription.drain();
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.back(), shutdownNotice);
}

INSTANTIATE_TEST_SUITE_P(Ways, ServerStop, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "ShutdownRequest" : "TerminationSignal");
                         });

// A request text with id 1; params is a JSON text.
std::string call(const std::string& method, const std::string& params) {
    // The quotes around the method are split between the two raw strings: "ping" and {} give
    // {"id":1,"jsonrpc":"2.0","method":"ping","params":{}}. Nothing is escaped.
    return R"({"id":1,"jsonrpc":"2.0","method":")" + method + R"(","params":)" + params + "}";
}

TEST(ServerLog, StartRequestsAndStopAreLoggedInTheirOwnWordsAndInOrder) {
    ServerProcess server;
    server.start();
    ASSERT_TRUE(server.waitForFile(server.runFile())) << server.report();
    // The server logs the run file once it has written it, while it may already take requests.
    const std::string runFileLine = "LockFile created: " + server.runFile().string();
    // Without this wait the line could come after the ping's and fail the order check below.
    ASSERT_TRUE(testsupport::within(ServerProcess::startBound,
                                    [&] { return server.log().find(runFileLine) != std::string::npos; }))
        << server.report();
    const int port = server.requestPort();
    zmqlayer::RequestClient client(port, std::chrono::seconds(10));
    // Left open on purpose: each use appends the subject and the closing brace, as in
    // {"data":{"v":1},"subject":"/a"}.
    const std::string data = R"({"data":{"v":1},"subject":)";
    // The order matters: "/a" and "/d" are created before the calls that need them, and shutdown
    // ends the server. The two single creates give the count of 2 below; the batch's four calls
    // are counted by the "transacted" lines.
    const std::vector<std::string> requests = {
        R"({"id":1,"jsonrpc":"2.0","method":"ping"})",
        call("create", data + R"("/a"})"),
        call("read", R"({"subject":"/a"})"),
        call("update", data + R"("/a"})"),
        call("patch", data + R"("/a"})"),
        call("create", data + R"("/d"})"),
        call("delete", R"({"subject":"/d"})"),
        "[" + call("create", data + R"("/b"})") + "," + call("update", data + R"("/a"})") + "," +
            call("patch", data + R"("/a"})") + "," + call("delete", R"({"subject":"/b"})") + "]",
        R"({"id":1,"jsonrpc":"2.0","method":"shutdown"})",
    };
    for (const std::string& request : requests) ASSERT_TRUE(client.request(request)) << request;
    const auto status = server.waitForExit();
    ASSERT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << server.report();

    // Each line as often as it is written, in the order of its first appearance.
    const struct {
        std::string line;
        std::size_t times;
    } expected[] = {
        {"[CommandDispatcher]  Initializing", 1},
        {"Initializing Velmora on port: " + std::to_string(port), 1},
        {runFileLine, 1},
        {"     PingProcessor::Process called.", 1},
        {"     CreateProcessor::process called.", 2},
        {"     ReadProcessor::Process called.", 1},
        {"     UpdateProcessor::process called.", 1},
        {"     PatchProcessor::process called.", 1},
        {"     DeleteProcessor::process called.", 1},
        {"     CreateProcessor::process transacted called.", 1},
        {"     UpdateProcessor::process transacted called.", 1},
        {"     PatchProcessor::process transacted called.", 1},
        {"     DeleteProcessor::process transacted called.", 1},
        {"     ShutdownProcessor::Process called.", 1},
        {"Uninitializing Velmora ...", 1},
        {"[CommandDispatcher] Uninitializing", 1},
        {"[Corvant] Stopping subsystems ...", 2},
    };
    std::vector<std::string> lines;
    std::istringstream log(server.log());
    for (std::string line; std::getline(log, line);) lines.push_back(line);
    // Starts below index 0, so that the log's very first line may match the first row.
    std::ptrdiff_t previous = -1;
    for (const auto& row : expected) {
        SCOPED_TRACE(row.line);
        // Whole lines are compared, leading spaces included, so a "transacted" line does not count
        // for the plain one.
        EXPECT_EQ(static_cast<std::size_t>(std::count(lines.begin(), lines.end(), row.line)), row.times);
        // A missing line yields lines.size(): its own count fails, and so does the order of each
        // row after it.
        const std::ptrdiff_t first = std::find(lines.begin(), lines.end(), row.line) - lines.begin();
        EXPECT_GT(first, previous) << "out of order";
        previous = first;
    }
}

}  // namespace
}  // namespace programtest
