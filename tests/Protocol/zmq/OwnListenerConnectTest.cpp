// The client sockets connect only to a listener of their own user, and not again by themselves.

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "Protocol/zmq/RequestClient.h"
#include "Protocol/zmq/SubscribeSocket.h"
#include "Protocol/zmq/ZmqContext.h"
#include "Protocol/zmq/boundPort.h"
#include "Protocol/zmq/listenerOwner.h"
#include "Protocol/zmq/loopbackEndpoint.h"
#include "testing/support/LoopbackSocket.h"
#include "testing/support/OtherUserListener.h"
#include "testing/support/freeLoopbackPort.h"

namespace {

using namespace std::chrono_literals;
using testsupport::OtherUserListener;
using Traffic = OtherUserListener::Traffic;

// Every refusal a client reported.
struct Refusals {
    std::vector<std::string> lines;
    // The returned function keeps a pointer to this object, so Refusals has to outlive the client
    // and stay where it is. The list has no lock: tests that run a request on another thread read
    // it only after that request's get().
    zmqlayer::RefusalReport report() {
        return [this](const std::string& why) { lines.push_back(why); };
    }
};

// Uses a client socket against the port for about a second, long enough for it to connect and send
// what it sends on its own, and keeps it until the result goes.
struct ClientKind {
    const char* name;
    // The result owns the client socket, so the caller decides when it closes by letting go of the
    // pointer.
    std::function<std::shared_ptr<void>(int port, const zmqlayer::RefusalReport&)> use;
    friend void PrintTo(const ClientKind& c, std::ostream* os) { *os << c.name; }
};

class ClientSockets : public ::testing::TestWithParam<ClientKind> {};

// Two halves: a listener of this user must get a connection and cause no refusal, one of another
// user must get nothing and cause one refusal. The root check stands between them, so the first
// half also runs for an ordinary user.
TEST_P(ClientSockets, ConnectToAListenerOfTheirOwnUserOnly) {
    {
        const testsupport::LoopbackSocket own(testsupport::LoopbackSocket::Mode::Listening);
        Refusals refusals;
        // What the request or receive returned is dropped inside use; only the connection counts.
        // The client is kept in a variable so that its connection is still there when the listener
        // is asked, and it is declared after refusals so that it goes first.
        const auto client = GetParam().use(own.port(), refusals.report());
        EXPECT_TRUE(own.connectionPending(10s));
        EXPECT_TRUE(refusals.lines.empty());
    }
    if (!OtherUserListener::possible()) GTEST_SKIP() << "needs root to listen as another user";
    OtherUserListener other;
    Refusals refusals;
    // The result is not kept, so the client is gone at the end of this statement, before the
    // listener's traffic is read.
    GetParam().use(other.port(), refusals.report());
    EXPECT_EQ(other.stop(), Traffic{});
    // Comparing the whole list checks both the text and that the refusal was reported once, not
    // once for each look at the port.
    EXPECT_EQ(refusals.lines, std::vector<std::string>{OtherUserListener::refusalAt(other.port())});
}

INSTANTIATE_TEST_SUITE_P(Kinds, ClientSockets,
                         ::testing::Values(ClientKind{"request",
                                                      [](int port, const zmqlayer::RefusalReport& report) {
                                                          // The arguments after the port are a reply bound of
                                                          // one second and no separate send bound, so against
                                                          // a listener that stays silent the request ends
                                                          // after about that second.
                                                          auto client =
                                                              std::make_shared<zmqlayer::RequestClient>(
                                                                  port, 1s, std::nullopt, report);
                                                          client->request("hello");
                                                          return client;
                                                      }},
                                           ClientKind{"subscription",
                                                      [](int port, const zmqlayer::RefusalReport& report) {
                                                          auto subscription =
                                                              std::make_shared<zmqlayer::SubscribeSocket>(
                                                                  zmqlayer::loopbackEndpoint(port), report);
                                                          // This wait gives the subscription its second to
                                                          // connect; nothing is expected to arrive.
                                                          subscription->receive(1s);
                                                          return subscription;
                                                      }}),
                         [](const auto& info) { return info.param.name; });

TEST(RequestClient, ARequestThatFindsAnotherUsersListenerFailsAtOnceAsUnanswered) {
    if (!OtherUserListener::possible()) GTEST_SKIP() << "needs root to listen as another user";
    OtherUserListener other;
    Refusals refusals;
    // The reply could take a minute: only the refusal ends the request.
    zmqlayer::RequestClient client(other.port(), 60s, std::nullopt, refusals.report());
    // The request runs on another thread so that the test can bound its own wait. The future is
    // declared after the client, and a future from std::async waits in its destructor, so the
    // client outlives the request even when the assertion below ends the test early.
    auto request = std::async(std::launch::async, [&] { return client.request("hello"); });
    // Thirty seconds lies well under the reply bound of sixty, so a request that merely ran out of
    // time would fail here.
    ASSERT_EQ(request.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(request.get(), std::nullopt);
    // A refusal leaves the client in the same state as a request that nobody answered.
    EXPECT_TRUE(client.timedOut());
    EXPECT_EQ(other.stop(), Traffic{});
    EXPECT_EQ(refusals.lines.size(), 1u);
}

// Receives until a frame arrives, publishing probes meanwhile; false when none came within the bound.
bool joined(zmq::socket_t& publisher, zmqlayer::SubscribeSocket& subscription) {
    // A publish socket drops what it sends while no subscriber has joined, so one probe could be
    // lost. Each pass sends a new one and then waits at most 20 ms for any frame.
    for (const auto giveUp = std::chrono::steady_clock::now() + 10s;
         std::chrono::steady_clock::now() < giveUp;) {
        publisher.send(zmq::str_buffer("probe"), zmq::send_flags::none);
        if (subscription.receive(20ms).status == zmqlayer::SubscribeSocket::Received::Status::Frame)
            return true;
    }
    return false;
}

TEST(SubscribeSocket, ASubscriptionMadeBeforeItsPublisherConnectsOnceItListens) {
    // The port has to be known before anything is bound to it, because the subscription is made
    // first.
    const int port = testsupport::freeLoopbackPort();
    Refusals refusals;
    zmqlayer::SubscribeSocket subscription(zmqlayer::loopbackEndpoint(port), refusals.report());
    // Gives the subscription time to find the port empty, which is the source of the single
    // refusal expected at the end.
    EXPECT_EQ(subscription.receive(50ms).status, zmqlayer::SubscribeSocket::Received::Status::TimedOut);
    zmq::socket_t publisher(zmqlayer::ZmqContext::instance(), zmq::socket_type::pub);
    publisher.set(zmq::sockopt::linger, 0);
    publisher.bind(zmqlayer::loopbackEndpoint(port));
    EXPECT_TRUE(joined(publisher, subscription));
    // Once for each reason, however often it was looked at again.
    EXPECT_EQ(refusals.lines,
              std::vector<std::string>{"No server of this user at " + zmqlayer::loopbackEndpoint(port) +
                                       ": nothing listens there"});
}

zmq::socket_t boundSocket(zmq::socket_type type) {
    zmq::socket_t socket(zmqlayer::ZmqContext::instance(), type);
    // With no linger, unsent messages are thrown away at close and cannot hold up the end of the
    // context.
    socket.set(zmq::sockopt::linger, 0);
    socket.bind("tcp://127.0.0.1:*");
    return socket;
}

// Closes the socket and waits, bounded, until nothing listens at its port any more.
bool closeAndLeave(zmq::socket_t& socket) {
    // Read before the close, since a closed socket can no longer tell its port.
    const int port = zmqlayer::boundPort(socket);
    // close returns before the port is free: ZeroMQ shuts the listener down on its I/O thread,
    // hence the polling below.
    socket.close();
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    // The condition asks whether an owner was found, not who it is, so a listener of user 0 keeps
    // the loop waiting too. An empty result means that nothing listens there and the port can be
    // taken.
    for (const auto giveUp = std::chrono::steady_clock::now() + 10s; zmqlayer::listenerOwner(address);) {
        if (std::chrono::steady_clock::now() > giveUp) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// ZeroMQ would try the port again every 100 ms; a client that waits a second here would have been
// connected to whoever listens there by then.
TEST(ClientSockets, AConnectionThatEndedIsNotMadeAgainToWhoeverTakesThePort) {
    if (!OtherUserListener::possible()) GTEST_SKIP() << "needs root to listen as another user";
    Refusals refusals;

    zmq::socket_t publisher = boundSocket(zmq::socket_type::pub);
    const int publisherPort = zmqlayer::boundPort(publisher);
    zmqlayer::SubscribeSocket subscription(zmqlayer::loopbackEndpoint(publisherPort), refusals.report());
    // The subscription must really have been connected, or the test would show nothing about
    // connecting again.
    ASSERT_TRUE(joined(publisher, subscription));

    zmq::socket_t replier = boundSocket(zmq::socket_type::rep);
    const int replierPort = zmqlayer::boundPort(replier);
    zmqlayer::RequestClient client(replierPort, 1s, std::nullopt, refusals.report());
    // Runs on another thread because this one plays the server: it has to receive and answer while
    // the request waits.
    auto first = std::async(std::launch::async, [&] { return client.request("one"); });
    zmq::message_t request;
    replier.set(zmq::sockopt::rcvtimeo, 10000);
    ASSERT_TRUE(replier.recv(request));
    replier.send(zmq::str_buffer("fine"), zmq::send_flags::none);
    ASSERT_EQ(first.get(), "fine");

    // Both ports must be free before the other user's listener can take them.
    ASSERT_TRUE(closeAndLeave(publisher));
    ASSERT_TRUE(closeAndLeave(replier));
    OtherUserListener other({publisherPort, replierPort});
    // The subscription lost its publisher, so it stays silent and times out although its old port
    // is listened on again.
    EXPECT_EQ(subscription.receive(1s).status, zmqlayer::SubscribeSocket::Received::Status::TimedOut);
    // The client still holds the socket whose connection ended. The request gets no answer, and
    // that socket is given up.
    EXPECT_EQ(client.request("two"), std::nullopt);
    // A new socket for the next request, checked before it connects.
    EXPECT_EQ(client.request("three"), std::nullopt);
    EXPECT_EQ(other.stop(), Traffic{});
    // The one refusal names the reply port, so the subscription reported nothing about its own.
    EXPECT_EQ(refusals.lines, std::vector<std::string>{OtherUserListener::refusalAt(replierPort)});
}

}  // namespace
