/*
 * Runs SubscriberLoop on its own thread against a real publish socket and checks what it hands to
 * its handlers. Messages go from RawPublisher through the loop's SubscribeSocket to the handlers
 * of a Recorder, which stores them under a lock and wakes the waiting test. Tests that count on
 * delivery call join first, because earlier messages may be lost. They stop the loop before
 * reading the recorded lists without the lock, and declare the recorder before the running loop so
 * that it outlives the thread.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "Protocol/zmq/FrameLimits.h"
#include "Protocol/zmq/SubscriberLoop.h"
#include "Protocol/zmq/ZmqContext.h"

namespace {

using namespace std::chrono_literals;

// A bare publish socket on a free loopback port, able to send any framing, that tells when a
// subscriber's connection ends.
class RawPublisher {
public:
    RawPublisher()
        : _socket(zmqlayer::ZmqContext::instance(), zmq::socket_type::pub),
          _disconnects(zmqlayer::ZmqContext::instance(), zmq::socket_type::pair) {
        _socket.set(zmq::sockopt::linger, 0);
        _socket.bind("tcp://127.0.0.1:*");
        // Publishers share one context, where an inproc name can be bound only once, so each gets
        // its own number: the first monitor ends in "-1", the next in "-2".
        static std::atomic<int> publishers{0};
        const std::string monitor = "inproc://publisher-disconnects-" + std::to_string(++publishers);
        // The monitor binds the name, and the pair socket connects to it below. The mask lets
        // through disconnects only, so any event read later means that a connection ended.
        if (zmq_socket_monitor(_socket.handle(), monitor.c_str(), ZMQ_EVENT_DISCONNECTED) != 0)
            throw zmq::error_t();
        _disconnects.set(zmq::sockopt::linger, 0);
        _disconnects.connect(monitor);
    }

    // ZeroMQ's I/O thread waits for ever to hand an event to a monitor whose reader is gone: the
    // monitor stops while its reader still lives.
    ~RawPublisher() { zmq_socket_monitor(_socket.handle(), nullptr, 0); }
    // The destructor stops the monitor of the socket it was started on, so that must happen for
    // one object only. Deleting the copy rules out moves as well.
    RawPublisher(const RawPublisher&) = delete;
    RawPublisher& operator=(const RawPublisher&) = delete;

    // After a bind to "*" this holds the port that was really chosen, so a subscriber can connect
    // to it.
    std::string endpoint() const { return _socket.get(zmq::sockopt::last_endpoint); }

    // Every part but the last carries sndmore, which makes the list one message: {"a", "bb"} sends
    // "a" with the flag and "bb" without it. An empty list sends nothing.
    void send(const std::vector<std::string>& parts) {
        for (std::size_t i = 0; i < parts.size(); ++i)
            _socket.send(zmq::buffer(parts[i]),
                         i + 1 < parts.size() ? zmq::send_flags::sndmore : zmq::send_flags::none);
    }

    // Whether a subscriber's connection ended within the bound.
    bool subscriberLeft(std::chrono::milliseconds bound) {
        // Without a receive time-out the first recv would block for as long as no connection ends.
        _disconnects.set(zmq::sockopt::rcvtimeo, static_cast<int>(bound.count()));
        zmq::message_t event;
        zmq::message_t address;
        // ZeroMQ sends a monitor event as two frames, the event and then the address. Both are
        // taken, or the next call would read an address as an event.
        return _disconnects.recv(event) && _disconnects.recv(address);
    }

private:
    zmq::socket_t _socket;
    zmq::socket_t _disconnects;
};

// What the loop reported, shown compactly: long frames as their size.
struct Recorder {
    // Guards the lists below, which the loop's thread fills while the test's thread looks at them.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> frames;
    std::vector<std::size_t> skipped;
    std::vector<std::string> errors;
    std::vector<std::error_code> ended;

    // The handlers point back to this recorder. onFrame runs first and outside the lock, so a
    // frame on which it throws is never recorded.
    zmqlayer::SubscriberLoop::Handlers handlers(std::function<void(const std::string&)> onFrame = {}) {
        return {
            [this, onFrame](const std::string& frame) {
                if (onFrame) onFrame(frame);
                record([&] {
                    // A frame of 1048576 characters is stored as "1048576 bytes", which keeps a
                    // failed comparison readable; up to 16 characters are stored as they are.
                    frames.push_back(frame.size() > 16 ? std::to_string(frame.size()) + " bytes" : frame);
                });
            },
            [this](std::size_t size) { record([&] { skipped.push_back(size); }); },
            [this](const std::string& what) { record([&] { errors.push_back(what); }); },
            [this](const std::error_code& reason) { record([&] { ended.push_back(reason); }); },
        };
    }

    template <typename Change>
    void record(Change change) {
        std::lock_guard<std::mutex> lock(mutex);
        change();
        changed.notify_all();
    }

    // Looks through everything recorded since the last clear, so a frame that came before the call
    // is found at once.
    bool waitForFrame(const std::string& frame, std::chrono::milliseconds bound = 10s) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(
            lock, bound, [&] { return std::find(frames.begin(), frames.end(), frame) != frames.end(); });
    }

    // Errors and endings are kept, so trouble during the join still shows in the test's final
    // checks.
    void clear() {
        std::lock_guard<std::mutex> lock(mutex);
        frames.clear();
        skipped.clear();
    }
};

// Runs a loop on its own thread; ending the object raises the cancel flag and joins.
class RunningLoop {
public:
    // Members are built in the order of their declaration: the flag, the socket, the loop and at
    // last the thread. The thread therefore starts only once all that it uses exists, and a new
    // member it needs has to stand above it.
    RunningLoop(const std::string& endpoint, zmqlayer::SubscriberLoop::Handlers handlers)
        : _socket(endpoint), _loop(_socket, cancel, std::move(handlers)), _thread([this] { _loop.run(); }) {}

    ~RunningLoop() { stop(); }

    // Tests call this and the destructor calls it again; joinable() makes the second call
    // harmless. After the join the recorder can be read without its lock.
    void stop() {
        cancel = true;
        if (_thread.joinable()) _thread.join();
    }

    std::atomic<bool> cancel{false};

private:
    zmqlayer::SubscribeSocket _socket;
    zmqlayer::SubscriberLoop _loop;
    std::thread _thread;
};

// A fresh subscription misses what is published before it has joined: probe until one arrives,
// then mark the end of the probes and forget everything up to it.
void join(RawPublisher& publisher, Recorder& recorder) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // The wait comes before the send, so a probe has up to 20 ms to arrive before the next one
    // goes out.
    while (!recorder.waitForFrame("probe", 20ms) && std::chrono::steady_clock::now() < deadline)
        publisher.send({"probe"});
    // Frames arrive in the order they were sent, so once this marker is seen no probe can follow
    // and mix with the test's own frames.
    publisher.send({"probes end"});
    ASSERT_TRUE(recorder.waitForFrame("probes end"));
    recorder.clear();
}

TEST(SubscriberLoop, DeliversFramesInOrderAndSkipsLongAndMultiPartOnes) {
    RawPublisher publisher;
    Recorder recorder;
    RunningLoop running(publisher.endpoint(), recorder.handlers());
    join(publisher, recorder);

    // The 2 MiB frame is too long for the loop while the 1 MiB frame is delivered. The messages of
    // two parts are skipped whatever their size.
    const std::vector<std::vector<std::string>> sent = {
        {"f1"},  {std::string(2097152, 'L')}, {"a", "bb"}, {std::string(1048576, 'm')}, {"f2"}, {"", ""},
        {"end"},
    };
    for (const auto& message : sent) publisher.send(message);
    ASSERT_TRUE(recorder.waitForFrame("end"));

    running.stop();
    EXPECT_EQ(recorder.frames, (std::vector<std::string>{"f1", "1048576 bytes", "f2", "end"}));
    // A message of several parts is reported with the sum of its parts: "a" and "bb" give 1 + 2 =
    // 3, two empty parts give 0.
    EXPECT_EQ(recorder.skipped, (std::vector<std::size_t>{2097152, 3, 0}));
    EXPECT_TRUE(recorder.errors.empty());
    ASSERT_EQ(recorder.ended.size(), 1u);
    // On Linux 125 is ECANCELED, so raising the flag is reported as a cancellation, and only once.
    EXPECT_EQ(recorder.ended[0].value(), 125);
    EXPECT_EQ(recorder.ended[0].message(), "Operation canceled");
}

TEST(SubscriberLoop, AFrameOverTheLargestSizeEndsTheConnectionUnread) {
    RawPublisher publisher;
    Recorder recorder;
    RunningLoop running(publisher.endpoint(), recorder.handlers());
    join(publisher, recorder);

    publisher.send({std::string(zmqlayer::FrameLimits::kLargest, 'L')});
    publisher.send({"largest sent"});
    // This frame arriving shows that one of exactly the largest size is skipped without costing
    // the connection.
    ASSERT_TRUE(recorder.waitForFrame("largest sent"));
    publisher.send({std::string(zmqlayer::FrameLimits::kLargest + 1, 'X')});
    // Asked while the loop still runs, so the disconnect cannot come from the test's own shutdown.
    EXPECT_TRUE(publisher.subscriberLeft(10s));

    running.stop();
    // The larger frame is missing here: it ended the connection before the loop could report it as
    // skipped.
    EXPECT_EQ(recorder.skipped, std::vector<std::size_t>{zmqlayer::FrameLimits::kLargest});
    EXPECT_TRUE(recorder.errors.empty());
}

TEST(SubscriberLoop, AFailingHandlerIsReportedAndTheLoopGoesOn) {
    RawPublisher publisher;
    Recorder recorder;
    RunningLoop running(publisher.endpoint(), recorder.handlers([](const std::string& frame) {
        if (frame == "boom") throw std::runtime_error("cannot handle boom");
    }));
    join(publisher, recorder);

    publisher.send({"boom"});
    publisher.send({"after"});
    ASSERT_TRUE(recorder.waitForFrame("after"));
    running.stop();
    // "boom" is absent because its handler threw before the frame was recorded; its text reaches
    // the error list instead.
    EXPECT_EQ(recorder.frames, std::vector<std::string>{"after"});
    EXPECT_EQ(recorder.errors, std::vector<std::string>{"cannot handle boom"});
    EXPECT_EQ(recorder.ended.size(), 1u);
}

TEST(SubscriberLoop, CancelEndsALoopThatNeverHeardAnything) {
    // Nothing is published on this endpoint: the port was free a moment ago.
    const std::string endpoint = RawPublisher().endpoint();
    Recorder recorder;
    RunningLoop running(endpoint, recorder.handlers());
    // Lets the loop settle into waiting, so that the flag has to end a wait that no frame
    // interrupts.
    std::this_thread::sleep_for(150ms);
    running.stop();
    ASSERT_EQ(recorder.ended.size(), 1u);
    EXPECT_EQ(recorder.ended[0], std::make_error_code(std::errc::operation_canceled));
    EXPECT_TRUE(recorder.frames.empty());
}

TEST(SubscribeSocket, AReceiveWithNothingToTakeTimesOut) {
    RawPublisher publisher;
    zmqlayer::SubscribeSocket socket(publisher.endpoint());
    EXPECT_EQ(socket.receive(50ms).status, zmqlayer::SubscribeSocket::Received::Status::TimedOut);
}

}  // namespace
