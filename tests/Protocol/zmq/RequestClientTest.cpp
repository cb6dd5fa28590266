/*
 * Drives RequestClient through replies that arrive, come late, never come, are malformed or are
 * too large. A request returns the reply text or nothing, and timedOut() then tells silence from a
 * reply that was turned down. Well-formed exchanges use a ServerThread with a handler. Where the
 * framing matters, the test thread plays the server on a bare reply socket, so the request has to
 * run on a second thread. Servers are declared before their clients and therefore outlive them.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "Protocol/zmq/FrameLimits.h"
#include "Protocol/zmq/RequestClient.h"
#include "Protocol/zmq/ZmqContext.h"
#include "Protocol/zmq/boundPort.h"
#include "testing/serverthread/ServerThread.h"
#include "testing/support/LoopbackSocket.h"

namespace {

using namespace std::chrono_literals;

// The prefix ties a reply to its request and keeps the reply to an empty request from being empty:
// "one" gives "re:one", "" gives "re:".
std::string echo(const zmqlayer::ReceivedRequest& request) { return "re:" + std::string(request.firstFrame); }

TEST(RequestClient, GetsTheReplyToEachRequest) {
    ServerThread running(echo);
    zmqlayer::RequestClient client(running.server.port(), 10s);
    // One client sends all of these in turn, among them an empty text and one of 1 MiB.
    for (const std::string& text :
         {std::string("one"), std::string(), std::string("three"), std::string(1048576, 'q')})
        EXPECT_EQ(client.request(text), "re:" + text);
}

TEST(RequestClient, AfterATimeOutTheNextRequestSucceeds) {
    std::promise<void> firstSeen, release;
    auto released = release.get_future().share();
    int calls = 0;
    ServerThread running([&](const zmqlayer::ReceivedRequest& request) {
        // Only the first request is held back. The check also keeps set_value from running twice,
        // which would throw.
        if (++calls == 1) {
            firstSeen.set_value();
            released.wait_for(10s);  // bounded, so a failing test still ends
        }
        return echo(request);
    });
    zmqlayer::RequestClient client(running.server.port(), 1s);

    EXPECT_EQ(client.request("stuck"), std::nullopt);
    EXPECT_TRUE(client.timedOut());
    // Proves that the server did get "stuck", so that a late reply really exists and could be
    // mistaken for the answer to "next".
    ASSERT_EQ(firstSeen.get_future().wait_for(10s), std::future_status::ready);
    // Must come before the next request, which has one second and cannot be served while the
    // handler is blocked.
    release.set_value();  // the late reply goes to the socket that was given up
    EXPECT_EQ(client.request("next"), "re:next");
    EXPECT_FALSE(client.timedOut());
}

TEST(RequestClient, WithNobodyListeningFailsWithinItsBoundAndClosesAtOnce) {
    // A port that was free a moment ago: connects are refused and retried in the background.
    const int port = [] {
        const ServerThread probe(echo);
        return probe.server.port();
    }();
    // Held by pointer so that the client can be destroyed within the test, with two requests that
    // were never delivered.
    auto client = std::make_unique<zmqlayer::RequestClient>(port, 200ms);
    EXPECT_EQ(client->request("hello"), std::nullopt);
    EXPECT_EQ(client->request("again"), std::nullopt);
    client.reset();
}

TEST(RequestClient, WithASendBoundARequestNobodyTakesFailsAtThatBound) {
    // The port stays bound without listening, so no other process can start to listen there during
    // the test.
    const testsupport::LoopbackSocket refusing(testsupport::LoopbackSocket::Mode::Refusing);
    // The reply could take a minute: only the send bound ends the request.
    zmqlayer::RequestClient client(refusing.port(), 60s, 200ms);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(client.request("hello"), std::nullopt);
    EXPECT_TRUE(client.timedOut());
    // The limit lies far from both the 200 ms send bound and the 60 s reply bound, so a slow
    // machine does not blur which one ended the request.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
}

TEST(RequestClient, ASendBoundDoesNotShortenTheWaitForTheReply) {
    ServerThread running([](const zmqlayer::ReceivedRequest& request) {
        std::this_thread::sleep_for(3s);  // longer than the send bound
        return echo(request);
    });
    zmqlayer::RequestClient client(running.server.port(), 30s, 2s);
    EXPECT_EQ(client.request("slow"), "re:slow");
    // A second slow reply shows that the send bound is not left running from the first request.
    EXPECT_EQ(client.request("again"), "re:again");
}

// A reply socket on a free loopback port whose receives give up after ten seconds.
zmq::socket_t replyStub() {
    zmq::socket_t stub(zmqlayer::ZmqContext::instance(), zmq::socket_type::rep);
    stub.set(zmq::sockopt::linger, 0);
    stub.set(zmq::sockopt::rcvtimeo, 10000);
    stub.bind("tcp://127.0.0.1:*");
    return stub;
}

TEST(RequestClient, AReplyOfSeveralPartsIsRefusedAndTheSocketStaysUsable) {
    zmq::socket_t stub = replyStub();
    zmqlayer::RequestClient client(zmqlayer::boundPort(stub), 10s);

    auto first = std::async(std::launch::async, [&] { return client.request("one"); });
    zmq::message_t request;
    ASSERT_TRUE(stub.recv(request));
    // sndmore joins "a" and "b" into one message of two parts, so the client sees one reply and
    // not two.
    stub.send(zmq::str_buffer("a"), zmq::send_flags::sndmore);
    stub.send(zmq::str_buffer("b"), zmq::send_flags::none);
    EXPECT_EQ(first.get(), std::nullopt);
    EXPECT_FALSE(client.timedOut()) << "a reply came, if a malformed one";

    auto second = std::async(std::launch::async, [&] { return client.request("two"); });
    ASSERT_TRUE(stub.recv(request));
    // A reply socket must receive before it may send again; the text shows that this is the new
    // request and not a repeat of the first.
    EXPECT_EQ(request.to_string(), "two");
    stub.send(zmq::str_buffer("fine"), zmq::send_flags::none);
    EXPECT_EQ(second.get(), "fine");
}

TEST(RequestClient, AReplyOverTheLargestFrameIsNeverTakenInAndFailsLikeNoReply) {
    zmq::socket_t stub = replyStub();
    zmqlayer::RequestClient client(zmqlayer::boundPort(stub), 2s);

    // The first pass sends exactly the limit and is taken, the second sends one byte more and is
    // not. The refused size goes last, so the accepted one is tried on an undisturbed client.
    for (const std::size_t size : {zmqlayer::FrameLimits::kLargest, zmqlayer::FrameLimits::kLargest + 1}) {
        const bool taken = size <= zmqlayer::FrameLimits::kLargest;
        SCOPED_TRACE(size);
        auto reply = std::async(std::launch::async, [&] { return client.request("q"); });
        zmq::message_t request;
        ASSERT_TRUE(stub.recv(request));
        stub.send(zmq::buffer(std::string(size, 'r')), zmq::send_flags::none);
        EXPECT_EQ(reply.get().has_value(), taken);
        // Unlike the reply of several parts, an oversized one counts as a time-out: the client
        // waits out its two seconds as if nothing had come.
        EXPECT_EQ(client.timedOut(), !taken);
    }
}

}  // namespace
