/*
 * Runs a NotificationLoop on its own thread against a ZeroMQ publisher on a loopback port, and
 * checks which frames reach its callback, what it logs and how it ends. The loop's thread adds
 * frames to a list under a mutex, the test thread reads copies of that list, and an atomic flag
 * tells the loop to stop. SetUp returns only after a frame has got through, so that a test's own
 * frames are not lost to a subscription still joining.
 */
#include <Poco/AutoPtr.h>
#include <Poco/Logger.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>
#include <zmq.hpp>

#include "Corvant/notifications/NotificationLoop.h"
#include "Protocol/zmq/ZmqContext.h"
#include "testing/subsystemtestbed/SubsystemTestBed.h"
#include "testing/support/CapturingChannel.h"
#include "testing/support/freeLoopbackPort.h"

namespace subsystemtest {
namespace {

// A raw publisher, so that the loop meets frames the server's publisher never sends.
class RawPublisher {
public:
    explicit RawPublisher(int port) : socket(zmqlayer::ZmqContext::instance(), zmq::socket_type::pub) {
        // With no linger, closing the socket drops unsent messages, so shutting down the context
        // does not wait for them.
        socket.set(zmq::sockopt::linger, 0);
        socket.bind("tcp://127.0.0.1:" + std::to_string(port));
    }
    void send(const std::vector<std::string>& parts) {
        // Each part but the last carries sndmore, which makes ZeroMQ deliver them as one message:
        // {"first", "second"} arrives as a single message of two parts.
        for (std::size_t i = 0; i < parts.size(); ++i)
            socket.send(zmq::buffer(parts[i]),
                        i + 1 < parts.size() ? zmq::send_flags::sndmore : zmq::send_flags::none);
    }

private:
    zmq::socket_t socket;
};

class NotificationLoopTest : public ::testing::Test {
protected:
    void SetUp() override {
        logger.setChannel(channel);
        logger.setLevel(Poco::Message::PRIO_TRACE);
        // Started only after the logger has its channel and level, so that no early entry misses
        // the capture.
        thread = std::thread([this] {
            loop.run(subscription, cancel, [this](const std::string& frame) {
                const std::lock_guard<std::mutex> lock(mutex);
                frames.push_back(frame);
            });
        });
        // Until the subscription has joined, frames are lost: send until one arrives.
        ASSERT_TRUE(eventually([this] {
            // Several of these may be sent before the first is received, and the rest can arrive
            // during the test, so a test that compares frames has to filter them out.
            publisher.send({"join"});
            return !received().empty();
        }));
    }

    void TearDown() override {
        cancel = true;
        // A test may have joined the thread itself; joinable() is then false, and a second join()
        // would throw.
        if (thread.joinable()) thread.join();
    }

    std::vector<std::string> received() {
        const std::lock_guard<std::mutex> lock(mutex);
        // Returns a copy made under the lock, so the caller can examine it while the loop goes on
        // adding frames.
        return frames;
    }

    std::vector<std::string> linesAt(Poco::Message::Priority priority) {
        std::vector<std::string> lines;
        for (const auto& entry : channel->atPriority(priority)) lines.push_back(entry.text);
        return lines;
    }

    const int port = testsupport::freeLoopbackPort();
    RawPublisher publisher{port};
    // Members are initialised in the order they are declared, so port has to stand before the
    // publisher and this subscription, which both use it.
    zmqlayer::SubscribeSocket subscription{"tcp://127.0.0.1:" + std::to_string(port)};
    Poco::AutoPtr<testsupport::CapturingChannel> channel{new testsupport::CapturingChannel};
    Poco::Logger& logger = Poco::Logger::get("NotificationLoopTest");
    const NotificationLoop loop{"Test Subsystem", [this]() -> Poco::Logger& { return logger; }};
    std::atomic<bool> cancel{false};
    std::thread thread;
    std::mutex mutex;
    std::vector<std::string> frames;
};

TEST_F(NotificationLoopTest, SkipsMultiPartAndOverlongFramesWithAWarningAndGoesOn) {
    // Exactly the largest size that is let through; one more "x" makes the 1048577 bytes named in
    // the second warning.
    const std::string longest(zmqlayer::SubscribeSocket::kMaxFrameSize, 'x');
    publisher.send({"first", "second"});
    publisher.send({longest + "x"});
    publisher.send({longest});
    publisher.send({"after"});
    // back() is valid because SetUp has already seen a frame. Frames from one publisher arrive in
    // the order sent, so once "after" is last, the loop has dealt with those before it.
    ASSERT_TRUE(eventually([this] { return received().back() == "after"; }));

    auto frames = received();
    frames.erase(std::remove(frames.begin(), frames.end(), "join"), frames.end());
    EXPECT_EQ(frames, (std::vector<std::string>{longest, "after"}));
    // The size logged for a multi-part message is the sum of its parts: "first" and "second" give
    // 5 + 6 = 11 bytes.
    EXPECT_EQ(linesAt(Poco::Message::PRIO_WARNING),
              (std::vector<std::string>{"[Test Subsystem] notification frame skipped (11 bytes)",
                                        "[Test Subsystem] notification frame skipped (1048577 bytes)"}));
}

TEST_F(NotificationLoopTest, EndsOnlyOnCancelAndLogsItAsACancelledOperation) {
    EXPECT_TRUE(linesAt(Poco::Message::PRIO_ERROR).empty());
    cancel = true;
    // Joined here and not left to TearDown, so that the loop has finished logging before its
    // entries are read.
    thread.join();
    EXPECT_EQ(linesAt(Poco::Message::PRIO_ERROR),
              std::vector<std::string>{"[Test Subsystem] runActivity asio error: [125] Operation canceled"});
}

}  // namespace
}  // namespace subsystemtest
