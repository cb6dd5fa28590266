#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>
#include <zmq.hpp>

#include "Protocol/zmq/RequestClient.h"
#include "Protocol/zmq/ZmqContext.h"
#include "Subscription.h"
#include "testing/corvant/ServerProcess.h"
#include "testing/rawzmtp/RawZmtpClient.h"
#include "testing/support/TemporaryDirectory.h"
#include "testing/support/residentKib.h"

namespace programtest {
namespace {

using testsupport::readFile;
using testsupport::residentKib;
using testsupport::ServerProcess;

const std::string ping = R"({"id":1,"jsonrpc":"2.0","method":"ping"})";
const std::string pong = R"({"id":1,"jsonrpc":"2.0","result":["pong"]})";
const std::string tooLarge =
    R"({"error":{"code":-32700,"data":"Request too large","message":"Parse error"},"id":null,"jsonrpc":"2.0"})";
const std::string accessDenied =
    R"({"error":{"code":-32700,"data":"Access denied","message":"Parse error"},"id":null,"jsonrpc":"2.0"})";
const std::string invalidData = R"({"error":{"code":106,"message":"Invalid data"},"id":1,"jsonrpc":"2.0"})";
constexpr int replyBoundMs = 10000;

std::string parseError(const std::string& data) {
    return R"({"error":{"code":-32700,"data":")" + data +
           R"(","message":"Parse error"},"id":null,"jsonrpc":"2.0"})";
}

std::string request(const std::string& method, const std::string& params) {
    return R"({"id":1,"jsonrpc":"2.0","method":")" + method + R"(","params":)" + params + "}";
}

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

// A ping followed by `count - 1` further frames.
std::vector<std::string> manyParts(std::size_t count) {
    std::vector<std::string> frames(count, "p");
    frames.front() = ping;
    return frames;
}

struct Row {
    std::string name;
    std::vector<std::string> frames;
    std::string reply;
};

// Every method with a subject, or with its parameters, of a type they cannot have; "data" is a node
// value and may be of any type. "ping" takes no parameters and ignores any; "shutdown" takes none
// either and would end the test.
std::vector<Row> wrongParameterTypes() {
    std::vector<Row> rows;
    for (const char* method : {"create", "read", "update", "patch", "delete"}) {
        for (const char* subject : {"5", "1.5", "true", "null", "[]", R"(["/cards"])", "{}"})
            rows.push_back({std::string(method) + " with subject " + subject,
                            {request(method, std::string(R"({"data":{},"subject":)") + subject + "}")},
                            invalidData});
        for (const char* params : {R"(["/cards",{}])", "{}"})
            rows.push_back(
                {std::string(method) + " with parameters " + params, {request(method, params)}, invalidData});
    }
    rows.push_back({"ping with parameters", {request("ping", R"({"subject":5,"data":[]})")}, pong});
    return rows;
}

class StartedServer : public ::testing::Test {
protected:
    void SetUp() override {
        server.start();
        ASSERT_TRUE(server.waitForFile(server.runFile())) << server.report();
    }

    ServerProcess server;
};

TEST_F(StartedServer, AnswersEveryKindOfMessageAndKeepsReceiving) {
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
        {"100,000 parts", manyParts(100000), tooLarge},
        {"invalid UTF-8 in a string",
         {request("create", R"({"data":{},"subject":"/cards/\xff"})")},
         parseError("Parse error")},
        {"invalid UTF-8 outside strings", {"\xff\xfe{}"}, parseError("Parse error")},
        {"a subject holding NUL",
         {request("create", R"({"data":{},"subject":"/cards/a\u0000b"})")},
         R"({"id":1,"jsonrpc":"2.0","result":{"data":{},"subject":"/cards/a\u0000b"}})"},
        {"the key it names is read back",
         {request("read", R"({"subject":"/cards/a\u0000b"})")},
         R"({"id":1,"jsonrpc":"2.0","result":{"data":{},"references":{},"subject":"/cards/a\u0000b"}})"},
        {"the NUL ends no key",
         {request("read", R"({"subject":"/cards/a"})")},
         R"({"error":{"code":104,"data":{"subject":"/cards/a"},"message":"NotFound: "},"id":1,"jsonrpc":"2.0"})"},
        {"a name \"..\" is a name like any other",
         {request("create", R"({"data":1,"subject":"/cards/.."})")},
         R"({"id":1,"jsonrpc":"2.0","result":{"data":1,"subject":"/cards/.."}})"},
        {"and is read as itself",
         {request("read", R"({"subject":"/cards/.."})")},
         R"({"id":1,"jsonrpc":"2.0","result":{"data":1,"references":{},"subject":"/cards/.."}})"},
    };
    RawClient client(server.requestPort());
    for (const Row& row : wrongParameterTypes()) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(client.exchange(row.frames), row.reply);
        EXPECT_EQ(client.exchange({ping}), pong);
    }
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(client.exchange(row.frames), row.reply);
        EXPECT_EQ(client.exchange({ping}), pong);
    }
    // An empty subject, and one with its trailing "/" dropped, mean the root.
    const auto root = client.exchange({request("read", R"({"subject":"/"})")});
    ASSERT_TRUE(root && root->find(R"("result")") != std::string::npos) << root.value_or("no reply");
    EXPECT_EQ(client.exchange({request("read", R"({"subject":""})")}), root);
    EXPECT_EQ(client.exchange({request("read", R"({"subject":"//"})")}), root);
    EXPECT_EQ(client.exchange({ping}), pong);
}

TEST_F(StartedServer, RefusesASubjectOfAMebibyteByThePathCheckAndStoresNothing) {
    // The largest request there is, nearly all of it subject.
    const std::string head =
        R"({"id":1,"jsonrpc":"2.0","method":"create","params":{"data":{},"subject":"/big/)";
    const std::string tail = R"("}})";
    const std::string name(1048576 - head.size() - tail.size(), 'n');
    RawClient client(server.requestPort());
    // A single request that fails the path check is answered as one with a mistyped subject.
    EXPECT_EQ(client.exchange({head + name + tail}), invalidData);
    // Not even the parent was written.
    EXPECT_EQ(
        client.exchange({request("read", R"({"subject":"/big"})")}),
        R"({"error":{"code":104,"data":{"subject":"/big"},"message":"NotFound: "},"id":1,"jsonrpc":"2.0"})");
    EXPECT_EQ(client.exchange({ping}), pong);
}

TEST_F(StartedServer, InputsThatWouldFillItsMemoryCostLittleAndEndOnlyTheirOwnConnection) {
    using Wire = RawZmtpClient;
    constexpr long boundKib = 64 * 1024;
    const std::string mebibyte(1 << 20, 'x');
    std::string partsOfOneByte;
    for (int i = 0; i < (1 << 20) / 3; ++i) partsOfOneByte += Wire::frame("p", true);
    const struct {
        const char* name;
        int port;
        std::string start;
        const std::string& rest;  // sent over and over until the whole has gone or the server hangs up
        int restCount;
        bool serverHangsUp;
    } cases[] = {
        {"a frame of 256 MiB", server.requestPort(),
         Wire::readyCommand("REQ") + Wire::frame("", true) + Wire::frameHeader(256u << 20, false), mebibyte,
         256, true},
        {"a message whose parts never end, 32 MiB of them", server.requestPort(),
         Wire::readyCommand("REQ") + Wire::frame("", true), partsOfOneByte, 32, false},
        {"a subscription of 8 MiB", server.publisherPort(),
         Wire::readyCommand("SUB") + Wire::frameHeader(8u << 20, false) + "\x01/", mebibyte, 8, true},
    };
    RawClient client(server.requestPort());
    ASSERT_EQ(client.exchange({ping}), pong);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const long before = residentKib(server.pid());
        RawZmtpClient peer(c.port);
        ASSERT_TRUE(peer.greet(std::chrono::seconds(10)));
        bool open = peer.send(c.start);
        for (int i = 0; open && i < c.restCount; ++i) open = peer.send(c.rest);
        if (c.serverHangsUp) {
            EXPECT_TRUE(peer.waitForClose(std::chrono::seconds(10)));
        }
        // A change is announced: the publisher has handled what its peers sent before it.
        const std::string subject = "/cards/after" + std::to_string(&c - cases);
        EXPECT_EQ(client.exchange({request("create", R"({"data":{},"subject":")" + subject + R"("})")}),
                  R"({"id":1,"jsonrpc":"2.0","result":{"data":{},"subject":")" + subject + R"("}})");
        EXPECT_LT(residentKib(server.pid()) - before, boundKib);
        peer.close();
        EXPECT_EQ(client.exchange({ping}), pong);
    }
}

TEST_F(StartedServer, RepliesToEveryRequestWhileJunkConnectionsComeAndGo) {
    std::mt19937 random(22);
    zmqlayer::RequestClient client(server.requestPort(), std::chrono::milliseconds(replyBoundMs));
    std::vector<std::unique_ptr<RawZmtpClient>> junk;
    for (int i = 0; i < 100; ++i) {
        std::string bytes(1 + random() % 2000, '\0');
        for (char& byte : bytes) byte = static_cast<char>(random());
        junk.push_back(std::make_unique<RawZmtpClient>(server.requestPort()));
        junk.back()->send(bytes);
        // Some stay open, some close at once.
        if (random() % 2 == 0) junk.back()->close();
        const std::string subject = "/cards/c" + std::to_string(i);
        EXPECT_EQ(client.request(request("create", R"({"data":{},"subject":")" + subject + R"("})")),
                  R"({"id":1,"jsonrpc":"2.0","result":{"data":{},"subject":")" + subject + R"("}})")
            << "after junk connection " << i;
    }
    EXPECT_EQ(client.request(ping), pong);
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

    // Runs the tool as uid and gid 65534, with the mode's words after the request, and returns what
    // it printed.
    std::string runAsNobody(int port, const std::string& request, const std::string& mode = "") const {
        const std::string command = "setpriv --reuid=65534 --regid=65534 --clear-groups " + _path.string() +
                                    " " + std::to_string(port) + " '" + request + "' " + mode;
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

    EXPECT_EQ(tool.runAsNobody(server.requestPort(), create("/cards/fromNobody")), accessDenied);
    EXPECT_FALSE(stored("/cards/fromNobody"));
    EXPECT_NE(server.log().find("uid 65534"), std::string::npos);

    // A client that is gone by the time its request is read leaves a closing row in the kernel's
    // table, which shows uid 0 (the server's own uid here); it must be refused all the same.
    tool.runAsNobody(server.requestPort(), create("/cards/closedAtOnce"), "--no-wait");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (occurrences(server.log(), "Access denied") < 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(occurrences(server.log(), "Access denied"), 2u);
    EXPECT_FALSE(stored("/cards/closedAtOnce"));

    EXPECT_EQ(client.request(ping), pong);
}

// Waits, within a generous bound, until the log shows the fragment `count` times; returns how often
// it shows it then.
std::size_t waitForLogCount(const ServerProcess& server, const std::string& fragment, std::size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::size_t seen = 0;
    while ((seen = occurrences(server.log(), fragment)) < count &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return seen;
}

// A request whose connection is gone before it is read leaves its descriptor number free for the
// next connection; while clients of the server's own user keep connecting, that number is taken
// again at once. The foreign request must still be refused every time.
TEST_F(StartedServer, AForeignRequestSentAndClosedAtOnceNeverPassesAsTheServersUser) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a client as another user";
    constexpr int tries = 1000;
    const SharedClientTool tool;
    std::atomic<bool> racing{true};
    std::atomic<int> answered{0}, unanswered{0};
    std::thread sameUser([&] {
        while (racing) {
            zmqlayer::RequestClient fresh(server.requestPort(), std::chrono::milliseconds(replyBoundMs));
            ++(fresh.request(ping) == pong ? answered : unanswered);
        }
    });
    tool.runAsNobody(server.requestPort(), request("create", R"({"data":{},"subject":"/cards/foreign"})"),
                     "--blast " + std::to_string(tries));
    racing = false;
    sameUser.join();

    EXPECT_EQ(waitForLogCount(server, "Access denied", tries), std::size_t{tries});
    zmqlayer::RequestClient client(server.requestPort(), std::chrono::milliseconds(replyBoundMs));
    EXPECT_EQ(
        client.request(request("read", R"({"subject":"/cards/foreign"})")),
        R"({"error":{"code":104,"data":{"subject":"/cards/foreign"},"message":"NotFound: "},"id":1,"jsonrpc":"2.0"})");
    EXPECT_GT(answered, 0);
    EXPECT_EQ(unanswered, 0);
}

}  // namespace
}  // namespace programtest
