#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>
#include <zmq.hpp>

#include "Ping.h"
#include "Protocol/zmq/RequestClient.h"
#include "Protocol/zmq/ZmqContext.h"
#include "Subscription.h"
#include "testing/corvant/ServerProcess.h"
#include "testing/rawzmtp/RawZmtpClient.h"
#include "testing/support/OtherUserListener.h"
#include "testing/support/OtherUserProcess.h"
#include "testing/support/openDescriptors.h"
#include "testing/support/residentKib.h"

namespace programtest {
namespace {

using testsupport::readFile;
using testsupport::residentKib;
using testsupport::ServerProcess;

const std::string tooLarge =
    R"({"error":{"code":-32700,"data":"Request too large","message":"Parse error"},"id":null,"jsonrpc":"2.0"})";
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

// The number of times the fragment occurs in the text.
std::size_t occurrences(const std::string& text, const std::string& fragment) {
    std::size_t count = 0;
    for (auto at = text.find(fragment); at != std::string::npos; at = text.find(fragment, at + 1)) ++count;
    return count;
}

std::string create(const std::string& subject) {
    return request("create", R"({"data":{},"subject":")" + subject + R"("})");
}

std::string notFound(const std::string& subject) {
    return R"({"error":{"code":104,"data":{"subject":")" + subject +
           R"("},"message":"NotFound: "},"id":1,"jsonrpc":"2.0"})";
}

using testsupport::OtherUserListener;
using testsupport::OtherUserProcess;

// Only guard against a hang: of a request, and of what the other user does.
constexpr std::chrono::seconds kHang{10};
constexpr std::chrono::minutes kOtherUsersHang{1};
const std::string kRefusal = "[ServerConnection] Access denied to a client from uid 65534";

// Another user's client is closed before anything is said on its connection or read from it, however
// often it comes, and one line of the log says so.
TEST_F(StartedServer, AnotherUsersClientIsClosedBeforeAnythingIsSaidOnIt) {
    if (!OtherUserListener::possible()) GTEST_SKIP() << "needs root to connect as another user";
    const int port = server.requestPort();
    OtherUserProcess nobody([port](OtherUserProcess::Child&) {
        for (int i = 0; i < 3; ++i) {
            RawZmtpClient client(port);
            client.send(RawZmtpClient::handshake() + RawZmtpClient::request(create("/cards/fromNobody")));
            if (!client.receive(1, kHang).empty()) return false;
        }
        return true;
    });
    EXPECT_TRUE(nobody.finish()) << "the server said something to the other user";

    zmqlayer::RequestClient client(port, kHang);
    EXPECT_EQ(client.request(request("read", R"({"subject":"/cards/fromNobody"})")),
              notFound("/cards/fromNobody"));
    EXPECT_EQ(occurrences(server.log(), "Access denied"), 1u) << server.log();
    EXPECT_NE(server.log().find(kRefusal), std::string::npos) << server.log();
}

// `count` uids from 100,000 on, as a subordinate range would give, that belong to no user.
std::vector<uid_t> uidsOfNoUser(std::size_t count) {
    std::vector<uid_t> uids;
    for (uid_t uid = 100000; uids.size() < count; ++uid)
        if (::getpwuid(uid) == nullptr) uids.push_back(uid);
    return uids;
}

// Connects to the port as `uid`, and waits for the server to close the connection: by then it has
// judged it, and logged whatever it logs of it.
bool closedAs(uid_t uid, int port) {
    // The socket is the effective user's; root's saved uid lets the task take the next.
    if (::setresuid(-1, uid, -1) != 0) return false;
    RawZmtpClient connection(port);
    return ::setresuid(-1, 0, -1) == 0 && connection.waitForClose(kHang);
}

// A user of many uids, as one with a rootless container's range is, comes under each in turn, over and
// over, to both ports: the log says so in a number of lines that does not grow with the uids, and
// only the first round adds any.
TEST_F(StartedServer, RefusalsOfAUserOfManyUidsAddNoLineToTheLogAfterTheFirstRound) {
    if (!OtherUserListener::possible()) GTEST_SKIP() << "needs root to connect as other users";
    const std::vector<uid_t> uids = uidsOfNoUser(100);
    const std::vector<int> ports{server.requestPort(), server.publisherPort()};
    const auto round = [&] {
        OtherUserProcess user(
            [&](OtherUserProcess::Child&) {
                for (const uid_t uid : uids)
                    for (const int port : ports)
                        if (!closedAs(uid, port)) return false;
                return true;
            },
            OtherUserProcess::User::Root);
        return user.finish();
    };
    ASSERT_TRUE(round());
    const std::string afterFirstRound = server.log();
    // On each port, 64 users, then one line for the rest.
    EXPECT_EQ(occurrences(afterFirstRound, "Access denied"), 2 * 65u);
    EXPECT_EQ(occurrences(afterFirstRound, "from further uids; their refusals are not logged"), 2u);
    for (int later = 2; later <= 3; ++later) {
        SCOPED_TRACE("round " + std::to_string(later));
        ASSERT_TRUE(round());
        const std::string log = server.log();
        EXPECT_EQ(occurrences(log, "Access denied"), 2 * 65u);
        EXPECT_EQ(log.size(), afterFirstRound.size()) << "bytes in the log";
    }
    zmqlayer::RequestClient owner(ports.front(), kHang);
    EXPECT_EQ(owner.request(ping), pong);
}

// A connection closed at once is gone by the time the server looks at it, and the kernel's row of its
// closing socket shows uid 0: root's, and here the server's own. It must never pass as the server's
// user, and clients of the server's own user, connecting over and over meanwhile, are all answered.
TEST_F(StartedServer, AnotherUsersRequestSentAndClosedAtOnceNeverPassesAsTheServersUser) {
    if (!OtherUserListener::possible()) GTEST_SKIP() << "needs root to connect as another user";
    constexpr int tries = 1000;
    const int port = server.requestPort();
    std::atomic<bool> racing{true};
    std::atomic<int> answered{0}, unanswered{0};
    std::thread sameUser([&] {
        while (racing) {
            zmqlayer::RequestClient fresh(port, kHang);
            ++(fresh.request(ping) == pong ? answered : unanswered);
        }
    });
    OtherUserProcess nobody([port](OtherUserProcess::Child&) {
        const std::string exchange =
            RawZmtpClient::handshake() + RawZmtpClient::request(create("/cards/foreign"));
        for (int i = 0; i < tries; ++i) RawZmtpClient(port).send(exchange);
        return true;
    });
    EXPECT_TRUE(nobody.finish());
    racing = false;
    sameUser.join();

    // Asked on a connection made after all of the other user's: by its answer, the server has taken
    // each of those, and read what it sent had it let it in.
    zmqlayer::RequestClient client(port, kHang);
    EXPECT_EQ(client.request(request("read", R"({"subject":"/cards/foreign"})")), notFound("/cards/foreign"));
    EXPECT_GT(answered, 0);
    EXPECT_EQ(unanswered, 0);
}

// What the server holds and writes, as the kernel and the file system see it.
struct Cost {
    long residentKib;
    long descriptors;
    std::uintmax_t logBytes;
};

Cost costOf(const ServerProcess& server) {
    return {residentKib(server.pid()), testsupport::openDescriptors(server.pid()),
            std::filesystem::file_size(server.logFile())};
}

// Opens `count` connections, sends the bytes on each, and holds them until let go.
OtherUserProcess::Task holding(int port, int count, const std::string& bytes) {
    return [=](OtherUserProcess::Child& child) {
        std::vector<std::unique_ptr<RawZmtpClient>> connections;
        for (int i = 0; i < count; ++i) {
            connections.push_back(std::make_unique<RawZmtpClient>(port));
            connections.back()->send(bytes);  // fails once the server has closed the connection
        }
        child.hold();
        return child.letGoWithin(kOtherUsersHang);
    };
}

// Sends the bytes on one connection after another, each closed once the server has answered or
// closed it, `count` of them before it holds, and on until let go.
OtherUserProcess::Task flooding(int port, int count, const std::string& bytes) {
    // A request socket's greeting and READY, and the first byte of an answer.
    const std::size_t answerStarts =
        RawZmtpClient::greeting().size() + RawZmtpClient::readyCommand("REP").size() + 1;
    return [=](OtherUserProcess::Child& child) {
        for (int i = 0; !child.letGoWithin(std::chrono::milliseconds(0)); ++i) {
            if (i == count) child.hold();
            RawZmtpClient connection(port);
            connection.send(bytes);
            connection.receive(answerStarts, kHang);
        }
        return true;
    };
}

// Another user holds connections amid large frames, holds idle connections past the greeting, or
// sends request after request. None of it grows the server's memory, descriptors or log by more than
// the little its own user's requests cost meanwhile, and its own user is answered all along.
TEST_F(StartedServer, AnotherUsersConnectionsCostItNothingWhileItsOwnUserIsAnswered) {
    if (!OtherUserListener::possible()) GTEST_SKIP() << "needs root to connect as another user";
    // Far beyond what a ping costs, far below what each case costs a server that keeps another
    // user's connections: 128 MiB, a descriptor for each connection, a log line for each request.
    constexpr long kMemoryAllowanceKib = 32 * 1024;
    constexpr long kDescriptorAllowance = 16;
    constexpr std::uintmax_t kLogAllowance = 8 * 1024;
    // Fewer descriptors than the idle connections would take, as a user's limit may be.
    const rlimit descriptorLimit{256, 256};
    ASSERT_EQ(::prlimit(server.pid(), RLIMIT_NOFILE, &descriptorLimit, nullptr), 0);

    using Wire = RawZmtpClient;
    const int port = server.requestPort();
    const std::size_t mebibyte = 1 << 20;
    const struct {
        const char* name;
        OtherUserProcess::Task task;
    } cases[] = {
        {"128 connections, each a byte short of a frame of 1 MiB",
         holding(port, 128,
                 Wire::handshake() + Wire::frame("", true) + Wire::frameHeader(mebibyte, false) +
                     std::string(mebibyte - 1, 'x'))},
        {"300 idle connections past the greeting", holding(port, 300, Wire::handshake())},
        {"a request on each of 1,000 connections, and on",
         flooding(port, 1000, Wire::handshake() + Wire::request(create("/cards/flood")))},
    };
    zmqlayer::RequestClient warmUp(port, kHang);
    ASSERT_EQ(warmUp.request(ping), pong);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Cost before = costOf(server);
        OtherUserProcess nobody(c.task);
        ASSERT_TRUE(nobody.awaitHoldOrEnd(kOtherUsersHang));
        // On a connection made after all of the other user's so far: by its answer, the server has
        // taken each of those.
        zmqlayer::RequestClient owner(port, kHang);
        EXPECT_EQ(owner.request(ping), pong);
        const Cost during = costOf(server);
        EXPECT_TRUE(nobody.finish());
        EXPECT_LT(during.residentKib - before.residentKib, kMemoryAllowanceKib);
        EXPECT_LT(during.descriptors - before.descriptors, kDescriptorAllowance);
        EXPECT_LT(during.logBytes - before.logBytes, kLogAllowance);
    }
    zmqlayer::RequestClient client(port, kHang);
    EXPECT_EQ(client.request(request("read", R"({"subject":"/cards/flood"})")), notFound("/cards/flood"));
    EXPECT_EQ(occurrences(server.log(), "Access denied"), 1u);
    EXPECT_NE(server.log().find(kRefusal), std::string::npos);
}

}  // namespace
}  // namespace programtest
