/*
 * Checks the publisher that sends change notifications to subscribers over a loopback socket. The
 * fixture starts one inside a test application; a Subscriber first joins by means of probe frames,
 * then the test publishes and compares the frames text for text. Joining has to come before
 * publishing, because a subscriber gets nothing that was sent before it joined. The remaining
 * tests start applications of their own to try out addresses, or read settings through the
 * configurator without any socket.
 */
#include <Poco/AutoPtr.h>
#include <Poco/Exception.h>
#include <Poco/Util/MapConfiguration.h>
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "Corvant/publisher/PublisherConfigurator.h"
#include "Corvant/publisher/PublisherSubsystem.h"
#include "testing/publishersubscription/PublisherSubscription.h"
#include "testing/rawzmtp/RawZmtpClient.h"
#include "testing/support/OtherUserListener.h"
#include "testing/support/OtherUserProcess.h"
#include "testing/support/TestApplication.h"
#include "testing/support/changedFrame.h"
#include "testing/support/freeLoopbackPort.h"

namespace {

using namespace std::chrono_literals;

using testsupport::changedFrame;

// A subscription that has joined the publisher before the test publishes anything.
class Subscriber : public testsupport::PublisherSubscription {
public:
    // A failed join is recorded with ADD_FAILURE, as the fatal assertions of GoogleTest cannot be
    // used in a constructor.
    Subscriber(PublisherSubsystem& publisher, const std::string& endpoint) : PublisherSubscription(endpoint) {
        if (!join(publisher, 10s)) ADD_FAILURE() << "the subscription never joined " << endpoint;
    }

    // The next frame other than a probe; empty when none comes within the hang guard.
    std::string next() { return PublisherSubscription::next(10s); }
};

// A started publisher on a free port, in a test application that captures the log.
class PublisherTest : public ::testing::Test {
protected:
    void SetUp() override {
        app.config().setInt("publisher.port", port);
        app.start();
    }

    std::string endpoint() const { return "tcp://127.0.0.1:" + std::to_string(port); }

    // The order of the members matters: publisher is a reference obtained from app, so app must be
    // constructed first.
    testsupport::TestApplication app;
    PublisherSubsystem& publisher = app.add<PublisherSubsystem>();
    const int port = testsupport::freeLoopbackPort();
};

TEST_F(PublisherTest, PublishesEachChangeAsOneCompactSortedNotification) {
    Subscriber subscriber(publisher, endpoint());
    const struct {
        std::string subject, type, frame;
    } cases[] = {
        {"/readers", PublisherSubsystem::PUB_CREATION, changedFrame("/readers", "creation")},
        {"/cards/c1", PublisherSubsystem::PUB_UPDATE, changedFrame("/cards/c1", "update")},
        {"/cards/c1/signatures/7", PublisherSubsystem::PUB_REMOVAL,
         changedFrame("/cards/c1/signatures/7", "removal")},
        {"/readers/Czytnik \xC5\xBC\xC3\xB3\xC5\x82ty", "update",
         changedFrame("/readers/Czytnik \xC5\xBC\xC3\xB3\xC5\x82ty", "update")},
        {"/a\"b\\c", "update",
         R"({"jsonrpc":"2.0","method":"changed","params":{"subject":"/a\"b\\c","typeOfChange":"update"}})"},
        {"", "", changedFrame("", "")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.frame);
        // The return value counts bytes, so in the case with non-ASCII letters it is larger than
        // the number of characters.
        EXPECT_EQ(publisher.publish(c.subject, c.type), c.frame.size());
        EXPECT_EQ(subscriber.next(), c.frame);
    }
}

// No subscriber joins here, because its probes go through the publisher too and would add to the
// two lines expected.
TEST_F(PublisherTest, LogsItsStartAndEveryNotificationItSends) {
    publisher.publish("/logged", PublisherSubsystem::PUB_REMOVAL);
    const auto lines = app.log().matching("[Quillora Publisher Subsystem]");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].priority, Poco::Message::PRIO_DEBUG);
    EXPECT_EQ(lines[0].text, "[Quillora Publisher Subsystem] starts on port: " + std::to_string(port));
    EXPECT_EQ(lines[1].priority, Poco::Message::PRIO_TRACE);
    EXPECT_EQ(lines[1].text, "[Quillora Publisher Subsystem] --> " + changedFrame("/logged", "removal"));
}

// Only the order within one thread is checked; frames of different threads may interleave in any
// way.
TEST_F(PublisherTest, FramesFromManyThreadsArriveIntactAndInEachThreadsOrder) {
    Subscriber subscriber(publisher, endpoint());
    constexpr int kThreads = 8, kFrames = 100;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([this, t] {
            for (int i = 0; i < kFrames; ++i)
                publisher.publish("/t" + std::to_string(t) + "/" + std::to_string(i),
                                  PublisherSubsystem::PUB_UPDATE);
        });
    for (auto& thread : threads) thread.join();

    std::map<int, std::vector<int>> seen;
    for (int n = 0; n < kThreads * kFrames; ++n) {
        const std::string frame = subscriber.next();
        ASSERT_FALSE(frame.empty()) << "only " << n << " frames arrived";
        const auto notification = nlohmann::json::parse(frame);
        // Parsing and dumping again gives compact text with sorted keys, so equality shows that
        // the frame is whole and in that form.
        ASSERT_EQ(notification.dump(), frame);
        ASSERT_EQ(notification["params"]["typeOfChange"], "update");
        const std::string subject = notification["params"]["subject"];
        // For "/t3/42" the second slash is at 3, so the thread is the one character from 2, "3",
        // and the number is what follows from 4, "42".
        const auto slash = subject.find('/', 1);
        seen[std::stoi(subject.substr(2, slash - 2))].push_back(std::stoi(subject.substr(slash + 1)));
    }
    // The loop below visits only threads that were seen, so a thread with no frames at all must be
    // caught here.
    ASSERT_EQ(seen.size(), static_cast<std::size_t>(kThreads));
    std::vector<int> inOrder(kFrames);
    for (int i = 0; i < kFrames; ++i) inOrder[i] = i;
    for (const auto& [thread, numbers] : seen) EXPECT_EQ(numbers, inOrder) << "thread " << thread;
}

// Stopping sends one last notification about /SHUTDOWN after those already published, yet a later
// publish still reaches the same subscriber.
TEST_F(PublisherTest, UninitializeAnnouncesShutdownLastAndTheSocketStaysOpen) {
    Subscriber subscriber(publisher, endpoint());
    publisher.publish("/before", PublisherSubsystem::PUB_CREATION);
    app.stop();
    EXPECT_EQ(subscriber.next(), changedFrame("/before", "creation"));
    EXPECT_EQ(subscriber.next(), changedFrame("/SHUTDOWN", "creation"));
    EXPECT_TRUE(subscriber.quietFor(300ms));

    publisher.publish("/later", PublisherSubsystem::PUB_UPDATE);
    EXPECT_EQ(subscriber.next(), changedFrame("/later", "update"));
}

TEST_F(PublisherTest, ASubscriberOfAnotherUserGetsNothingWhileOneOfTheOwnUserGetsEachChange) {
    using testsupport::OtherUserListener;
    if (!OtherUserListener::possible()) GTEST_SKIP() << "needs root to subscribe as another user";
    Subscriber own(publisher, endpoint());
    // Twice: a subscribe socket's greeting, READY and subscription to everything, then not one byte
    // back before the close.
    testsupport::OtherUserProcess nobody([this](testsupport::OtherUserProcess::Child&) {
        // The loop ends at the first attempt that got a byte back, so refused stays true only if
        // both connections received nothing.
        bool refused = true;
        for (int i = 0; refused && i < 2; ++i) {
            RawZmtpClient subscriber(port);
            subscriber.send(RawZmtpClient::handshake("SUB") + RawZmtpClient::frame("\x01", false));
            refused = subscriber.receive(1, 10s).empty();
        }
        return refused;
    });
    // Changes go on until the other user is done.
    std::vector<std::string> published;
    // The body runs at least once, so there is a change to compare even if the other process ends
    // at once. The wait of up to 10 ms in the condition sets the pace.
    do {
        const std::string subject = "/cards/c" + std::to_string(published.size());
        publisher.publish(subject, PublisherSubsystem::PUB_UPDATE);
        published.push_back(changedFrame(subject, "update"));
    } while (!nobody.awaitHoldOrEnd(10ms));
    EXPECT_TRUE(nobody.finish());
    // The whole sequence is compared, which shows that the refused user cost the permitted one
    // neither a frame nor the order.
    EXPECT_EQ(own.upToNow(publisher, 10s), published);
    // One line for the user, however often it tries.
    const auto refusals = app.log().matching("Access denied");
    ASSERT_EQ(refusals.size(), 1u);
    EXPECT_EQ(refusals[0].priority, Poco::Message::PRIO_WARNING);
    EXPECT_EQ(refusals[0].text, "[PublishSocket] Access denied to a subscriber from uid 65534");
}

TEST(PublisherAddress, OnlyAnIPv4LoopbackAddressIsAccepted) {
    for (const std::string address : {"0.0.0.0", "192.168.1.1", "10.0.0.1", "128.0.0.1", "localhost", "::1",
                                      "127.1", "127.0.0.1 ", "*", ""}) {
        testsupport::TestApplication app;
        app.add<PublisherSubsystem>();
        app.config().setString("publisher.address", address);
        app.config().setInt("publisher.port", testsupport::freeLoopbackPort());
        EXPECT_THROW(app.start(), Poco::InvalidArgumentException) << "'" << address << "'";
    }
}

TEST(PublisherAddress, AnotherLoopbackAddressIsBoundAndServed) {
    testsupport::TestApplication app;
    PublisherSubsystem& publisher = app.add<PublisherSubsystem>();
    const int port = testsupport::freeLoopbackPort();
    app.config().setString("publisher.address", "127.0.0.2");
    app.config().setInt("publisher.port", port);
    app.start();
    Subscriber subscriber(publisher, "tcp://127.0.0.2:" + std::to_string(port));
    publisher.publish("/readers", PublisherSubsystem::PUB_CREATION);
    EXPECT_EQ(subscriber.next(), changedFrame("/readers", "creation"));
}

TEST(PublisherConfigurator, ReadsAddressAndPortWithTheirDefaults) {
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
        // AutoPtr takes over the reference that new creates, so the configuration is released at
        // the end of each round.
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
