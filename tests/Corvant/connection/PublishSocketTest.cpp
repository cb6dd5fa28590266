#include <Poco/Logger.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>
#include <zmq.hpp>

#include "Corvant/connection/LoopbackAddress.h"
#include "Corvant/connection/PublishServer.h"
#include "Corvant/connection/PublishSocket.h"
#include "Protocol/zmq/ZmqContext.h"
#include "Protocol/zmq/loopbackEndpoint.h"
#include "testing/rawzmtp/RawZmtpClient.h"
#include "testing/support/builtWithAddressSanitizer.h"
#include "testing/support/residentKib.h"

namespace {

using namespace std::chrono_literals;
using zmqlayer::PublishServer;
using Wire = RawZmtpClient;

// Only guards against a hang.
constexpr auto kHang = 10s;

const std::string kPing = Wire::command(std::string("\x04PING\x00\x00", 7) + "sync");
const std::string kPong = Wire::command("\x04PONGsync");

// A subscriber that writes the wire itself. The publisher handles what a subscriber sends in order,
// so once it has answered the heartbeat sent after the subscriptions, they are in effect.
class RawSubscriber {
public:
    explicit RawSubscriber(int port) : connection(port) {}

    // Greets and subscribes to the prefixes; false when the publisher's answers did not come.
    bool join(const std::vector<std::string>& prefixes) {
        std::string subscriptions;
        for (const std::string& prefix : prefixes) subscriptions += Wire::subscription(prefix);
        const std::string answers = Wire::readyCommand("PUB") + kPong;
        return connection.greet(kHang) &&
               connection.send(Wire::readyCommand("SUB") + subscriptions + kPing) &&
               connection.receive(answers.size(), kHang) == answers;
    }

    RawZmtpClient connection;
};

// A ZeroMQ subscribe socket with prefixes of its own, and the prefix "#" of the test's probes.
class PrefixSubscriber {
public:
    PrefixSubscriber(int port, const std::vector<std::string>& prefixes)
        : _socket(zmqlayer::ZmqContext::instance(), zmq::socket_type::sub) {
        _socket.set(zmq::sockopt::linger, 0);
        for (const std::string& prefix : prefixes) _socket.set(zmq::sockopt::subscribe, prefix);
        _socket.set(zmq::sockopt::subscribe, "#");
        _socket.connect(zmqlayer::loopbackEndpoint(port));
    }

    // The next frame; none when nothing comes within `wait`.
    std::optional<std::string> next(std::chrono::milliseconds wait = kHang) {
        _socket.set(zmq::sockopt::rcvtimeo, static_cast<int>(wait.count()));
        zmq::message_t frame;
        if (!_socket.recv(frame)) return std::nullopt;
        return frame.to_string();
    }

    // The frames other than probes that come before the probe "#end".
    std::vector<std::string> upToEnd() {
        std::vector<std::string> frames;
        for (auto frame = next(); frame && *frame != "#end"; frame = next())
            if (frame->rfind('#', 0) != 0) frames.push_back(*frame);
        return frames;
    }

private:
    zmq::socket_t _socket;
};

// A publish socket on a free loopback port.
class PublishSocketTest : public ::testing::Test {
protected:
    // Publishes probes until each subscriber has one, then reads past them.
    void join(const std::vector<PrefixSubscriber*>& subscribers) {
        for (PrefixSubscriber* subscriber : subscribers) {
            const auto deadline = std::chrono::steady_clock::now() + kHang;
            bool joined = false;
            while (!joined && std::chrono::steady_clock::now() < deadline) {
                socket->send("#probe");
                joined = subscriber->next(20ms).has_value();
            }
            ASSERT_TRUE(joined);
        }
        socket->send("#end");
        for (PrefixSubscriber* subscriber : subscribers) subscriber->upToEnd();
    }

    std::optional<zmqlayer::PublishSocket> socket{std::in_place, zmqlayer::loopbackAddress(0),
                                                  Poco::Logger::get("PublishSocketTest")};
    const int port = socket->port();
};

TEST_F(PublishSocketTest, SendsEachFrameToEverySubscriberWithAPrefixOfIt) {
    const std::vector<std::string> frames = {"/cards/c1", "/readers/r1", "/cards/c2/signatures/7", "/card",
                                             "changed"};
    const struct {
        std::vector<std::string> prefixes;
        std::vector<std::string> received;
    } cases[] = {
        {{""}, frames},
        {{"/cards/"}, {"/cards/c1", "/cards/c2/signatures/7"}},
        {{"/cards/c2"}, {"/cards/c2/signatures/7"}},
        {{"/readers/", "/card"}, {"/cards/c1", "/readers/r1", "/cards/c2/signatures/7", "/card"}},
        {{"/nothing"}, {}},
    };
    std::vector<std::unique_ptr<PrefixSubscriber>> subscribers;
    std::vector<PrefixSubscriber*> joining;
    for (const auto& c : cases) {
        subscribers.push_back(std::make_unique<PrefixSubscriber>(port, c.prefixes));
        joining.push_back(subscribers.back().get());
    }
    join(joining);

    for (const std::string& frame : frames) socket->send(frame);
    socket->send("#end");
    for (std::size_t i = 0; i < subscribers.size(); ++i) {
        SCOPED_TRACE(cases[i].prefixes.back());
        EXPECT_EQ(subscribers[i]->upToEnd(), cases[i].received);
    }
}

TEST_F(PublishSocketTest, ASubscriberKeepsTheMostPrefixesAndOneMoreEndsItsConnection) {
    std::vector<std::string> prefixes;
    for (std::size_t i = 0; i < PublishServer::kMostPrefixes; ++i)
        prefixes.push_back("/p" + std::to_string(i) + "/");
    RawSubscriber subscriber(port);
    ASSERT_TRUE(subscriber.join(prefixes));
    // The same prefixes again take no more room.
    std::string again;
    for (const std::string& prefix : prefixes) again += Wire::subscription(prefix);
    ASSERT_TRUE(subscriber.connection.send(again + kPing));
    ASSERT_EQ(subscriber.connection.receive(kPong.size(), kHang), kPong);

    const std::string last = "/p" + std::to_string(prefixes.size() - 1) + "/b";
    for (const std::string& frame : {std::string("/p0/a"), std::string("/q"), last}) socket->send(frame);
    const std::string wanted = Wire::frame("/p0/a", false) + Wire::frame(last, false);
    EXPECT_EQ(subscriber.connection.receive(wanted.size(), kHang), wanted);

    subscriber.connection.send(Wire::subscription("/one/more/"));
    EXPECT_TRUE(subscriber.connection.waitForClose(kHang));
}

TEST_F(PublishSocketTest, ASubscriberThatDoesNotReadLosesFramesBeyondItsHighWaterMarkAndGrowsNothing) {
    constexpr int kFrames = 3000;
    constexpr std::size_t kFrameSize = 32768;
    constexpr long kGrowthBoundKib = 32 * 1024;
    static_assert(kFrames * kFrameSize / 1024 > 2 * kGrowthBoundKib,
                  "the frames would grow the memory past the bound");
    RawSubscriber stalled(port);
    ASSERT_TRUE(stalled.join({""}));

    const long before = testsupport::residentKib(::getpid());
    std::string frame(kFrameSize, '.');
    for (int i = 0; i < kFrames; ++i) {
        const std::string number = std::to_string(i);
        frame.replace(0, 8, std::string(8 - number.size(), '0') + number);
        socket->send(frame);
    }
    // The frames are dropped as they are taken from the callers, so the queue never holds them all.
    if (!testsupport::builtWithAddressSanitizer) {
        EXPECT_LT(testsupport::residentKib(::getpid()) - before, kGrowthBoundKib);
    }

    // What it gets once it reads: whole frames in the order sent, not all of them.
    const std::string header = Wire::frameHeader(kFrameSize, false);
    std::vector<int> numbers;
    for (;;) {
        const std::string got = stalled.connection.receive(header.size() + kFrameSize, 2s);
        if (got.empty()) break;
        ASSERT_EQ(got.size(), header.size() + kFrameSize);
        ASSERT_EQ(got.substr(0, header.size()), header);
        numbers.push_back(std::stoi(got.substr(header.size(), 8)));
    }
    EXPECT_FALSE(numbers.empty());
    EXPECT_LT(numbers.size(), static_cast<std::size_t>(kFrames));
    EXPECT_EQ(std::adjacent_find(numbers.begin(), numbers.end(), std::greater_equal<int>()), numbers.end());

    // And the subscription goes on.
    socket->send("after");
    EXPECT_EQ(stalled.connection.receive(Wire::frame("after", false).size(), kHang),
              Wire::frame("after", false));
}

TEST_F(PublishSocketTest, TheFramesSentBeforeTheSocketClosesReachTheSubscribersWhileAnotherStalls) {
    PrefixSubscriber subscriber(port, {"/last/"});
    join({&subscriber});
    RawSubscriber stalled(port);
    ASSERT_TRUE(stalled.join({"/stall"}));
    // More than the connection and the high-water mark take, so the socket closes with frames still
    // queued for the stalled subscriber.
    const std::string stalling = "/stall" + std::string(32768, '.');
    for (std::size_t sent = 0; sent < 2 * PublishServer::kHighWaterBytes; sent += stalling.size())
        socket->send(stalling);
    // Past the probe, the frames sent before it have all been taken from the callers.
    socket->send("#end");
    EXPECT_TRUE(subscriber.upToEnd().empty());

    std::vector<std::string> sent;
    for (int i = 0; i < 100; ++i) {
        sent.push_back("/last/" + std::to_string(i));
        socket->send(sent.back());
    }
    socket.reset();
    std::vector<std::string> received;
    while (received.size() < sent.size()) {
        const auto frame = subscriber.next();
        if (!frame) break;
        received.push_back(*frame);
    }
    EXPECT_EQ(received, sent);
}

}  // namespace
