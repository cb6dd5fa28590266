/*
 * Runs a ReplyServer on a loopback port and talks to it over real sockets. The handler, mostly
 * describe, turns the request it was given into text, so the reply read by a client shows what the
 * handler saw. Most tests leave the server to a ServerThread, while those about starting, stopping
 * and binding build it themselves. Ordinary requests go through RawRequester; refused or
 * misbehaving peers are played by RawZmtpClient, which sends chosen wire bytes. Waits on a peer or
 * a promise are bounded, so a failure ends instead of hanging.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "Corvant/connection/ReplyServer.h"
#include "RawRequester.h"
#include "testing/rawzmtp/RawZmtpClient.h"
#include "testing/serverthread/ServerThread.h"

namespace {

using namespace std::chrono_literals;

// Describes what the handler was given: first-frame size/frames/total size:first bytes of the first
// frame (a first frame too long to keep comes empty).
std::string describe(const zmqlayer::ReceivedRequest& request) {
    // Position 0 is valid even in an empty frame, so substr cannot throw here; an empty request
    // gives "0/1/0:" with nothing after the colon.
    return std::to_string(request.firstFrame.size()) + "/" + std::to_string(request.frameCount) + "/" +
           std::to_string(request.totalSize) + ":" + std::string(request.firstFrame.substr(0, 8));
}

bool everyone(std::optional<uid_t>) { return true; }

template <typename Predicate>
bool eventually(Predicate predicate) {
    // The predicate is tried before the deadline is looked at, so a condition that already holds
    // returns without a sleep, and one that comes true during the last sleep still counts.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

TEST(ReplyServer, HandsEveryWholeMessageToTheHandlerAndKeepsAnswering) {
    ServerThread running(describe);
    RawRequester client(running.server.port());
    // The two lengths lie on either side of the limit: 1048576 bytes are still handed over, while
    // with 1048577 the first-frame size drops to 0 and only the total tells the true length.
    const std::string longest(zmqlayer::ReplyServer::kKeptFrameSize, 'x');
    const std::string oversize(zmqlayer::ReplyServer::kKeptFrameSize + 1, 'x');
    const struct {
        std::vector<std::string> parts;
        std::string reply;
    } cases[] = {
        {{"ping"}, "4/1/4:ping"},
        {{""}, "0/1/0:"},
        {{longest}, "1048576/1/1048576:xxxxxxxx"},
        {{oversize}, "0/1/1048577:"},
        {{"a", "bb", "ccc"}, "1/3/6:a"},
        {{"", ""}, "0/2/0:"},
        {{"ping"}, "4/1/4:ping"},
    };
    // One request socket serves all the rows. Such a socket must read a reply before it may send
    // again, so a single lost reply also fails the rows after it. The closing "ping" shows that no
    // count is carried over from the messages of several parts.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        EXPECT_EQ(client.exchange(c.parts), std::vector<std::string>{c.reply});
    }
}

TEST(ReplyServer, SendsAnEmptyTextAsOneEmptyFrame) {
    ServerThread running([](const zmqlayer::ReceivedRequest&) { return std::string(); });
    RawRequester client(running.server.port());
    // exchange returns no parts at all on a timeout, so the vector with one empty string tells an
    // empty reply from a missing one.
    EXPECT_EQ(client.exchange({"anything"}), std::vector<std::string>{""});
    EXPECT_EQ(client.exchange({"again"}), std::vector<std::string>{""});
}

TEST(ReplyServer, IsAvailableOnlyWhileRunningAndNotStopped) {
    zmqlayer::ReplyServer server(0, describe, everyone);
    EXPECT_FALSE(server.is_available());
    std::thread thread([&] { server.run(); });
    // The loop starts on the other thread at some later moment, so availability is polled. After
    // stop() it is checked directly, before the join, because it has to be gone as soon as stop()
    // returns.
    EXPECT_TRUE(eventually([&] { return server.is_available(); }));
    server.stop();
    EXPECT_FALSE(server.is_available());
    thread.join();
    EXPECT_FALSE(server.is_available());
}

TEST(ReplyServer, AStopBeforeTheLoopStartsEndsItAtOnce) {
    zmqlayer::ReplyServer server(0, describe, everyone);
    server.stop();
    // run() is called on the test's own thread: if the earlier stop() were forgotten, this call
    // would block and the test would not end.
    server.run();
    EXPECT_FALSE(server.is_available());
}

TEST(ReplyServer, TheReplyInFlightGoesOutBeforeTheLoopEnds) {
    std::promise<void> entered, release;
    auto released = release.get_future().share();
    ServerThread running([&](const zmqlayer::ReceivedRequest& request) {
        // A promise can be set only once, so this handler works for exactly one request; a second
        // would throw here.
        entered.set_value();
        released.wait_for(10s);  // bounded, so a failing test still ends
        return "late " + std::string(request.firstFrame);
    });
    RawRequester client(running.server.port());
    auto reply = std::async(std::launch::async, [&] { return client.exchange({"shutdown"}); });

    // Waiting for the handler to be entered makes sure that stop() falls in the middle of a
    // request. Only then is the handler released, so its answer is produced after the stop and
    // must still reach the client.
    ASSERT_EQ(entered.get_future().wait_for(10s), std::future_status::ready);
    running.server.stop();
    release.set_value();
    EXPECT_EQ(reply.get(), std::vector<std::string>{"late shutdown"});
    running.stopAndJoin();
}

TEST(ReplyServer, ABindToATakenPortRaises) {
    zmqlayer::ReplyServer first(0, describe, everyone);
    // Port 0 lets the system choose a free port, and port() tells which one. The second server
    // fails in its constructor, so the bind happens there and not in run().
    EXPECT_THROW(zmqlayer::ReplyServer(first.port(), describe, everyone), std::system_error);
}

// The admission is asked with the user at the far end. A peer it refuses is closed before anything
// is said to it, its request never reaches the handler, and the requesters let in go on.
TEST(ReplyServer, ClosesAConnectionItsAdmissionRefusesBeforeAnythingIsSaidOnIt) {
    // Guards asked and letIn, which the admission callback uses while the test thread reads and
    // changes them.
    std::mutex mutex;
    std::vector<std::optional<uid_t>> asked;
    bool letIn = true;
    std::atomic<int> handled{0};
    ServerThread running(
        [&](const zmqlayer::ReceivedRequest& request) {
            ++handled;
            return describe(request);
        },
        [&](std::optional<uid_t> peerUid) {
            const std::lock_guard<std::mutex> lock(mutex);
            asked.push_back(peerUid);
            return letIn;
        });
    RawRequester admitted(running.server.port());
    ASSERT_EQ(admitted.exchange({"ping"}), std::vector<std::string>{"4/1/4:ping"});

    {
        // The reply above proves that the first connection was already admitted, so the change can
        // affect only connections made from here on.
        const std::lock_guard<std::mutex> lock(mutex);
        letIn = false;
    }
    RawZmtpClient refused(running.server.port());
    refused.send(RawZmtpClient::handshake() + RawZmtpClient::request("ping"));
    // Not one byte arrives, so even the server's greeting is held back until the admission has
    // agreed.
    EXPECT_EQ(refused.receive(1, 10s), "");
    EXPECT_TRUE(refused.waitForClose(10s));

    EXPECT_EQ(admitted.exchange({"again"}), std::vector<std::string>{"5/1/5:again"});
    EXPECT_EQ(handled, 2);
    const std::lock_guard<std::mutex> lock(mutex);
    // Two entries for three requests sent: the admission is asked once per connection, and the
    // second request of the admitted client does not ask again. Both clients live in this process,
    // hence its own uid twice.
    EXPECT_EQ(asked, (std::vector<std::optional<uid_t>>{::getuid(), ::getuid()}));
}

// Each of these ends its own connection at once, and the other connections never notice.
TEST(ReplyServer, APeerThatBreaksTheWireLosesOnlyItsOwnConnection) {
    ServerThread running(describe);
    RawRequester client(running.server.port());
    using Wire = RawZmtpClient;
    // The overlong frame is only announced: its header promises 268435456 bytes and no body
    // follows, so the close must come from the header alone.
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"junk", "\x16\x03\x01 not the wire at all"},
        {"a frame announced far too long",
         Wire::handshake() + Wire::frame("", true) + Wire::frameHeader(256u << 20, false)},
        {"a publisher", Wire::handshake("PUB")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawZmtpClient peer(running.server.port());
        ASSERT_TRUE(peer.send(c.bytes));
        // The healthy client is served between the bad bytes and the wait for the close, so it has
        // to get its answer whether or not the bad peer is already gone.
        EXPECT_EQ(client.exchange({"ping"}), std::vector<std::string>{"4/1/4:ping"});
        EXPECT_TRUE(peer.waitForClose(std::chrono::seconds(10)));
    }
}

}  // namespace
