/*
 * Checks the publisher subsystem end to end by subscribing to it over loopback TCP, and its
 * configurator on plain configurations. PublisherTest shares one running publisher among its
 * tests, while each PublisherAddress test starts its own. A Subscriber first joins by means of
 * probe frames, after which the frames it returns can be compared one by one with what was
 * published. All publishers read their address and port from the one application's configuration,
 * so both keys have to be set before initialize. The shutdown test has to stay the last of its
 * suite.
 */
#include <Poco/AutoPtr.h>
#include <Poco/Channel.h>
#include <Poco/Exception.h>
#include <Poco/Message.h>
#include <Poco/Util/Application.h>
#include <Poco/Util/MapConfiguration.h>
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "Corvant/subsystem/PublisherConfigurator.h"
#include "Corvant/subsystem/PublisherSubsystem.h"
#include "Protocol/SubscribeSocket.h"

namespace {

using namespace std::chrono_literals;
using Status = zmqlayer::SubscribeSocket::Received::Status;

// The process's one application, whose configuration and logger the publisher uses.
Poco::Util::Application& application() {
    // Poco allows one Application object at a time in a process, so it is built on first use and
    // then shared by all tests.
    static Poco::AutoPtr<Poco::Util::Application> app(new Poco::Util::Application);
    return *app;
}

// The zeroed address asks for port 0, so bind lets the kernel choose a free port and getsockname
// reads it back. Closing the socket frees the port for the publisher.
int freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// Keeps every line logged through it, with its priority.
class CapturingChannel : public Poco::Channel {
public:
    void log(const Poco::Message& message) override {
        // Needed because the test with many threads logs through this channel from all of them at
        // once.
        std::lock_guard<std::mutex> lock(_mutex);
        _lines.emplace_back(message.getPriority(), message.getText());
    }

    std::vector<std::pair<Poco::Message::Priority, std::string>> lines() {
        std::lock_guard<std::mutex> lock(_mutex);
        // Returns a copy, so the caller can go through the lines without the lock while others
        // keep logging.
        return _lines;
    }

private:
    std::mutex _mutex;
    std::vector<std::pair<Poco::Message::Priority, std::string>> _lines;
};

// Lets a test start and stop the subsystem the way the application does.
class TestPublisher : public PublisherSubsystem {
public:
    using PublisherSubsystem::initialize;
    using PublisherSubsystem::uninitialize;
};

// The text is compact with its keys in alphabetical order, as the publisher must send it. Subject
// and type are pasted in unescaped, so a subject with a quote or backslash needs its frame written
// by hand.
std::string frameFor(const std::string& subject, const std::string& type) {
    return R"({"jsonrpc":"2.0","method":"changed","params":{"subject":")" + subject +
           R"(","typeOfChange":")" + type + R"("}})";
}

// Subscribes to a publisher and reads its frames, leaving out the probes used to join.
class Subscriber {
public:
    Subscriber(PublisherSubsystem& publisher, const std::string& endpoint) : _socket(endpoint) {
        // A fresh subscription misses frames published before it has joined: probe until one
        // arrives, then mark the end of the probes and read up to the mark.
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        // Stays false when no probe arrives in 10 s; the reading up to the mark is then skipped
        // and the test fails at its own first comparison.
        bool joined = false;
        // Each round publishes one probe and waits at most 20 ms. Several probes may be on their
        // way when the first one arrives, so late ones can still follow.
        while (!joined && std::chrono::steady_clock::now() < deadline) {
            publisher.publish("/probe", PublisherSubsystem::PUB_CREATION);
            joined = _socket.receive(20ms).status == Status::Frame;
        }
        // Frames from one publisher keep their order, so once this mark is read no probe can come
        // after it.
        publisher.publish("/probes-end", PublisherSubsystem::PUB_CREATION);
        while (joined && next() != frameFor("/probes-end", "creation")) {
        }
    }

    // The next frame other than a probe; empty when none comes within the hang guard.
    std::string next() {
        for (;;) {
            const auto received = _socket.receive(10s);
            // An empty string cannot be mistaken for a frame: even an empty subject and type give
            // a full JSON text.
            if (received.status != Status::Frame) return {};
            if (received.frame != frameFor("/probe", "creation")) return received.frame;
        }
    }

    // Whether anything at all arrives within `wait`.
    bool quietFor(std::chrono::milliseconds wait) { return _socket.receive(wait).status == Status::TimedOut; }

private:
    zmqlayer::SubscribeSocket _socket;
};

// One publisher, initialised once for the binary: each start pauses for a second.
class PublisherTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Assigning the raw pointer hands its first reference to log; the logger adds a reference
        // of its own.
        log = new CapturingChannel;
        application().logger().setChannel(log);
        // Sent frames are logged at trace priority, so a higher level would drop the lines the log
        // test looks for.
        application().logger().setLevel(Poco::Message::PRIO_TRACE);
        port = freePort();
        application().config().setInt("publisher.port", port);
        application().config().setString("publisher.address", "127.0.0.1");
        publisher = std::make_unique<TestPublisher>();
        publisher->initialize(application());
    }

    // Freed here and not at process exit: the application is created later than this static
    // pointer, so it would be destroyed first, while the publisher still uses its logger.
    static void TearDownTestSuite() { publisher.reset(); }

    static std::string endpoint() { return "tcp://127.0.0.1:" + std::to_string(port); }

    static inline int port = 0;
    static inline std::unique_ptr<TestPublisher> publisher;
    static inline Poco::AutoPtr<CapturingChannel> log;
};

TEST_F(PublisherTest, PublishesEachChangeAsOneCompactSortedNotification) {
    Subscriber subscriber(*publisher, endpoint());
    const struct {
        std::string subject, type, frame;
    } cases[] = {
        {"/readers", PublisherSubsystem::PUB_CREATION, frameFor("/readers", "creation")},
        {"/cards/c1", PublisherSubsystem::PUB_UPDATE, frameFor("/cards/c1", "update")},
        {"/cards/c1/signatures/7", PublisherSubsystem::PUB_REMOVAL,
         frameFor("/cards/c1/signatures/7", "removal")},
        {"/readers/Czytnik \xC5\xBC\xC3\xB3\xC5\x82ty", "update",
         frameFor("/readers/Czytnik \xC5\xBC\xC3\xB3\xC5\x82ty", "update")},
        {"/a\"b\\c", "update",
         R"({"jsonrpc":"2.0","method":"changed","params":{"subject":"/a\"b\\c","typeOfChange":"update"}})"},
        {"", "", frameFor("", "")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.frame);
        // publish returns the frame's length in bytes, so the Polish letters count two each.
        EXPECT_EQ(publisher->publish(c.subject, c.type), c.frame.size());
        EXPECT_EQ(subscriber.next(), c.frame);
    }
}

TEST_F(PublisherTest, LogsItsStartAndEveryNotificationItSends) {
    publisher->publish("/logged", PublisherSubsystem::PUB_REMOVAL);
    const auto lines = log->lines();
    const std::pair<Poco::Message::Priority, std::string> start{
        Poco::Message::PRIO_DEBUG, "[Quillora Publisher Subsystem] starts on port: " + std::to_string(port)};
    const std::pair<Poco::Message::Priority, std::string> sent{
        Poco::Message::PRIO_TRACE, "[Quillora Publisher Subsystem] --> " + frameFor("/logged", "removal")};
    ASSERT_FALSE(lines.empty());
    // Holds because the channel was installed before initialize, so nothing came ahead of the
    // start line.
    EXPECT_EQ(lines.front(), start);
    // The line has to be in the log by the time publish returns, as nothing here waits for it.
    EXPECT_EQ(lines.back(), sent);
}

TEST_F(PublisherTest, FramesFromManyThreadsArriveIntactAndInEachThreadsOrder) {
    Subscriber subscriber(*publisher, endpoint());
    constexpr int kThreads = 8, kFrames = 100;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < kFrames; ++i)
                publisher->publish("/t" + std::to_string(t) + "/" + std::to_string(i),
                                   PublisherSubsystem::PUB_UPDATE);
        });
    // All 800 frames are sent before the first is read, so they have to wait in the sockets'
    // queues.
    for (auto& thread : threads) thread.join();

    std::map<int, std::vector<int>> seen;
    for (int n = 0; n < kThreads * kFrames; ++n) {
        const std::string frame = subscriber.next();
        ASSERT_FALSE(frame.empty()) << "only " << n << " frames arrived";
        const auto notification = nlohmann::json::parse(frame);
        // nlohmann::json sorts keys and dumps without spaces, so an unchanged round trip shows a
        // compact, sorted and undamaged frame. Pieces of two frames mixed together would not
        // parse.
        ASSERT_EQ(notification.dump(), frame);
        ASSERT_EQ(notification["params"]["typeOfChange"], "update");
        const std::string subject = notification["params"]["subject"];
        // For "/t3/42" the slash is found at 3, so the thread is the one character from 2, "3",
        // and the frame number is what follows the slash, "42".
        const auto slash = subject.find('/', 1);
        seen[std::stoi(subject.substr(2, slash - 2))].push_back(std::stoi(subject.substr(slash + 1)));
    }
    ASSERT_EQ(seen.size(), static_cast<std::size_t>(kThreads));
    std::vector<int> inOrder(kFrames);
    for (int i = 0; i < kFrames; ++i) inOrder[i] = i;
    // Each thread's numbers must be exactly 0 to 99 in order, which rules out loss, repeats and
    // swaps. The order between threads is left open.
    for (const auto& [thread, numbers] : seen) EXPECT_EQ(numbers, inOrder) << "thread " << thread;
}

// Runs last in this suite: after it the publisher has announced its shutdown.
TEST_F(PublisherTest, UninitializeAnnouncesShutdownLastAndTheSocketStaysOpen) {
    Subscriber subscriber(*publisher, endpoint());
    publisher->publish("/before", PublisherSubsystem::PUB_CREATION);
    publisher->uninitialize();
    EXPECT_EQ(subscriber.next(), frameFor("/before", "creation"));
    EXPECT_EQ(subscriber.next(), frameFor("/SHUTDOWN", "creation"));
    // Nothing may follow the shutdown notice for 300 ms, so it is sent once and last.
    EXPECT_TRUE(subscriber.quietFor(300ms));

    // uninitialize only announces the end; a frame published after it still has to reach the same
    // subscriber.
    publisher->publish("/later", PublisherSubsystem::PUB_UPDATE);
    EXPECT_EQ(subscriber.next(), frameFor("/later", "update"));
}

TEST(PublisherAddress, OnlyAnIPv4LoopbackAddressIsAccepted) {
    for (const std::string address : {"0.0.0.0", "192.168.1.1", "10.0.0.1", "128.0.0.1", "localhost", "::1",
                                      "127.1", "127.0.0.1 ", "*", ""}) {
        application().config().setString("publisher.address", address);
        application().config().setInt("publisher.port", freePort());
        // A fresh publisher for each address, so one refused start cannot influence the next.
        TestPublisher publisher;
        EXPECT_THROW(publisher.initialize(application()), Poco::InvalidArgumentException)
            << "'" << address << "'";
    }
}

TEST(PublisherAddress, AnotherLoopbackAddressIsBoundAndServed) {
    const int port = freePort();
    application().config().setString("publisher.address", "127.0.0.2");
    application().config().setInt("publisher.port", port);
    TestPublisher publisher;
    publisher.initialize(application());
    Subscriber subscriber(publisher, "tcp://127.0.0.2:" + std::to_string(port));
    publisher.publish("/readers", PublisherSubsystem::PUB_CREATION);
    EXPECT_EQ(subscriber.next(), frameFor("/readers", "creation"));
}

TEST(PublisherConfigurator, ReadsAddressAndPortWithTheirDefaults) {
    // The last row shows that Poco's getInt reads a 0x prefix as hexadecimal, so "0x10" is port
    // 16.
    const struct {
        std::map<std::string, std::string> keys;
        std::string address;
        int port;
    } cases[] = {
        {{}, "127.0.0.1", 9924},
        {{{"publisher.port", "40002"}}, "127.0.0.1", 40002},
        {{{"publisher.address", "127.0.0.9"}, {"publisher.port", "0x10"}}, "127.0.0.9", 16},
    };
    for (const auto& c : cases) {
        Poco::AutoPtr<Poco::Util::MapConfiguration> config(new Poco::Util::MapConfiguration);
        for (const auto& [key, value] : c.keys) config->setString(key, value);
        PublisherConfigurator configurator;
        configurator.configure(config.get());
        EXPECT_EQ(configurator.getAddress(), c.address);
        EXPECT_EQ(configurator.getPort(), c.port);
    }
    PublisherConfigurator configurator;
    EXPECT_THROW(configurator.configure(nullptr), Poco::NullPointerException);
}

}  // namespace
