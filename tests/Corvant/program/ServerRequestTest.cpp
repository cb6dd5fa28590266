#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>
#include <zmq.hpp>

#include "Protocol/zmq/RequestClient.h"
#include "Protocol/zmq/ZmqContext.h"
#include "Subscription.h"
#include "testing/corvant/ServerProcess.h"
#include "testing/support/TemporaryDirectory.h"

namespace programtest {
namespace {

using testsupport::readFile;
using testsupport::ServerProcess;

const std::string ping = R"({"id":1,"jsonrpc":"2.0","method":"ping"})";
const std::string pong = R"({"id":1,"jsonrpc":"2.0","result":["pong"]})";
const std::string tooLarge =
    R"({"error":{"code":-32700,"data":"Request too large","message":"Parse error"},"id":null,"jsonrpc":"2.0"})";
const std::string accessDenied =
    R"({"error":{"code":-32700,"data":"Access denied","message":"Parse error"},"id":null,"jsonrpc":"2.0"})";
constexpr int replyBoundMs = 10000;

// A request socket that can send a message of several frames.
class RawClient {
public:
    explicit RawClient(int port) : _socket(zmqlayer::ZmqContext::instance(), zmq::socket_type::req) {
        _socket.set(zmq::sockopt::linger, 0);
        _socket.set(zmq::sockopt::rcvtimeo, replyBoundMs);
        _socket.set(zmq::sockopt::sndtimeo, replyBoundMs);
        _socket.connect("tcp://127.0.0.1:" + std::to_string(port));
    }

    // The one-frame reply to the message, or nothing when none came in time.
    std::optional<std::string> exchange(const std::vector<std::string>& frames) {
        for (std::size_t i = 0; i < frames.size(); ++i)
            if (!_socket.send(zmq::buffer(frames[i]),
                              i + 1 < frames.size() ? zmq::send_flags::sndmore : zmq::send_flags::none))
                return std::nullopt;
        zmq::message_t reply;
        if (!_socket.recv(reply) || reply.more()) return std::nullopt;
        return reply.to_string();
    }

private:
    zmq::socket_t _socket;
};

// A ping whose "params" pad it to exactly `size` bytes.
std::string pingOfSize(std::size_t size) {
    const std::string head = R"({"id":1,"jsonrpc":"2.0","method":"ping","params":{"pad":")";
    const std::string tail = R"("}})";
    return head + std::string(size - head.size() - tail.size(), 'x') + tail;
}

std::string deepArray(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

class StartedServer : public ::testing::Test {
protected:
    void SetUp() override {
        server.start();
        ASSERT_TRUE(server.waitForFile(server.runFile())) << server.report();
    }

    ServerProcess server;
};

TEST_F(StartedServer, AnswersEveryKindOfMessageAndKeepsReceiving) {
    struct Row {
        const char* name;
        std::vector<std::string> frames;
        std::string reply;
    };
    const std::vector<Row> rows{
        {"largest request", {pingOfSize(1048576)}, pong},
        {"one byte too large", {pingOfSize(1048577)}, tooLarge},
        {"two frames", {ping, ping}, tooLarge},
        {"too deep",
         {deepArray(100000)},
         R"({"error":{"code":-32700,"data":"Parse error","message":"Parse error"},"id":null,"jsonrpc":"2.0"})"},
        {"notifications only",
         {R"([{"jsonrpc":"2.0","method":"ping"},{"jsonrpc":"2.0","method":"ping"}])"},
         ""},
    };
    RawClient client(server.requestPort());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(client.exchange(row.frames), row.reply);
        EXPECT_EQ(client.exchange({ping}), pong);
    }
}

TEST(ServerPublisher, BindsTheConfiguredLoopbackAddressWhileTheRunFileNamesTheUsualOne) {
    ServerProcess server;
    server.configureWith({"publisher.address = 127.0.0.2"});
    server.start();
    ASSERT_TRUE(server.waitForFile(server.runFile())) << server.report();

    EXPECT_NE(readFile(server.runFile()).find("[publisher]\nip = \"127.0.0.1\"\n"), std::string::npos);
    Subscription subscription("tcp://127.0.0.2:" + std::to_string(server.publisherPort()));
    zmqlayer::RequestClient client(server.requestPort(), std::chrono::milliseconds(replyBoundMs));
    EXPECT_TRUE(subscription.join(client));
}

// The test client tool, copied where any user can run it.
class SharedClientTool {
public:
    SharedClientTool() : _path(_directory.path() / "CorvantTestClient") {
        std::filesystem::copy_file(CORVANT_TEST_CLIENT, _path);
        std::filesystem::permissions(_directory.path(), std::filesystem::perms(0755));
        std::filesystem::permissions(_path, std::filesystem::perms(0755));
    }

    // Runs the tool as uid and gid 65534 and returns what it printed.
    std::string runAsNobody(int port, const std::string& request, bool closeAtOnce) const {
        const std::string command = "setpriv --reuid=65534 --regid=65534 --clear-groups " + _path.string() +
                                    " " + std::to_string(port) + " '" + request + "'" +
                                    (closeAtOnce ? " --no-wait" : "");
        std::string output;
        if (FILE* pipe = ::popen(command.c_str(), "r")) {
            char buffer[4096];
            for (std::size_t read; (read = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
                output.append(buffer, read);
            ::pclose(pipe);
        }
        return output;
    }

private:
    testsupport::TemporaryDirectory _directory;
    std::filesystem::path _path;
};

// The number of times the fragment occurs in the text.
std::size_t occurrences(const std::string& text, const std::string& fragment) {
    std::size_t count = 0;
    for (auto at = text.find(fragment); at != std::string::npos; at = text.find(fragment, at + 1)) ++count;
    return count;
}

TEST_F(StartedServer, RefusesRequestsFromAnotherUser) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a client as another user";
    const SharedClientTool tool;
    zmqlayer::RequestClient client(server.requestPort(), std::chrono::milliseconds(replyBoundMs));
    const auto create = [](const std::string& subject) {
        return R"({"id":1,"jsonrpc":"2.0","method":"create","params":{"data":{},"subject":")" + subject +
               R"("}})";
    };
    const auto stored = [&client](const std::string& subject) {
        const auto reply = client.request(R"({"id":1,"jsonrpc":"2.0","method":"read","params":{"subject":")" +
                                          subject + R"("}})");
        return reply && reply->find(R"("result")") != std::string::npos;
    };

    EXPECT_EQ(tool.runAsNobody(server.requestPort(), create("/cards/fromNobody"), false), accessDenied);
    EXPECT_FALSE(stored("/cards/fromNobody"));
    EXPECT_NE(server.log().find("uid 65534"), std::string::npos);

    // A client that is gone by the time its request is read leaves a closing row in the kernel's
    // table, which shows uid 0 (the server's own uid here); it must be refused all the same.
    tool.runAsNobody(server.requestPort(), create("/cards/closedAtOnce"), true);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (occurrences(server.log(), "Access denied") < 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(occurrences(server.log(), "Access denied"), 2u);
    EXPECT_FALSE(stored("/cards/closedAtOnce"));

    EXPECT_EQ(client.request(ping), pong);
}

}  // namespace
}  // namespace programtest
