/*
 * Tests RepoClient's wait for a signature against a running server process, with the companion
 * giving the answers. A request is placed, GetSignature blocks on a second thread, the test causes
 * an event, and finish collects the result. Where a test needs frames at a moment of its own
 * choosing, the client subscribes to a stub publisher while its requests still go to the server.
 * Most state outlives a test, since the server and its run file are shared by the process: tests
 * that leave a node behind on purpose remove it, and a changed run file is put back. The shutdown
 * test stops its server and therefore brings its own.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>
#include <zmq.hpp>

#include "Protocol/zmq/ZmqContext.h"
#include "Protocol/zmq/boundPort.h"
#include "RepoClient/RepoClient.h"
#include "SharedServer.h"
#include "companion/Companion.h"
#include "companion/SeededNodes.h"
#include "testing/support/changedFrame.h"
#include "testing/support/replaceFile.h"
#include "testing/support/within.h"

namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using testsupport::changedFrame;

// Only to catch a hang; every wait below ends long before.
constexpr auto hangLimit = 10s;

// Lets one future carry both the return value of GetSignature and the node it fills.
struct WaitResult {
    bool finished = false;
    json node;
};

// The system picks the port, which boundPort then reads from the socket. The caller owns the
// socket: kept in a variable it is a stub publisher, used as a temporary it closes at the end of
// the expression and leaves a port without a publisher.
zmq::socket_t publisherSocket() {
    zmq::socket_t socket(zmqlayer::ZmqContext::instance(), zmq::socket_type::pub);
    // Unsent messages are dropped on close, so they cannot delay the end of the context.
    socket.set(zmq::sockopt::linger, 0);
    socket.bind("tcp://127.0.0.1:*");
    return socket;
}

// A port nobody publishes on.
int unusedPort() { return zmqlayer::boundPort(publisherSocket()); }

// Makes an answer in one expression for the case tables. `more` runs after the state is set and
// may refine the rest; when it is empty it is skipped, since calling it would throw.
Companion::Answer answerWith(Companion::Answer::State state,
                             std::function<void(Companion::Answer&)> more = {}) {
    Companion::Answer answer;
    answer.state = state;
    if (more) more(answer);
    return answer;
}

// The client and the companion of a running server, the companion listening before any request is
// made. The server is the one of the whole process unless a test starts its own.
class SignatureWaitTest : public ::testing::Test {
protected:
    // The server comes first: it points HOME at its own home, and start() finds the ports through
    // the run file there.
    void SetUp() override {
        sharedServer();
        start(RepoClient::Limits());
    }

    // Kept apart from SetUp so that a derived fixture can pass other limits and use another
    // server. get_ports has to succeed before the client is made, because makeClient relies on the
    // request port stored here.
    void start(RepoClient::Limits limits) {
        ASSERT_TRUE(RepoClient::get_ports(requestPort, publisherPort));
        companion = std::make_unique<Companion>();
        client = makeClient(limits, publisherPort);
    }

    // The parameter hides the member of the same name, so a test can point the subscription at a
    // stub or an unused port while requests keep going to the server.
    std::unique_ptr<RepoClient> makeClient(RepoClient::Limits limits, int publisherPort) const {
        return std::make_unique<RepoClient>(static_cast<unsigned short>(requestPort),
                                            static_cast<unsigned short>(publisherPort), limits);
    }

    // The path comes from the client and names the request from here on. A failure is recorded
    // with EXPECT, as ASSERT macros do not compile in a function returning a value.
    std::string placeRequest() {
        CardData card;
        card.path = "/cards/c1";
        std::string path;
        EXPECT_TRUE(client->CreateSignatureRequest(card, "01ff", tavrel::CryptoMechanism{0x40}, "test",
                                                   {1, 2, 3}, path));
        return path;
    }

    // Needs the async policy: a deferred call would not run before get(), and the timed waits in
    // the tests would say nothing about GetSignature. The path is copied into the lambda, and the
    // future's destructor waits for the thread, so the fixture outlives it.
    std::future<WaitResult> startWait(const std::string& path) {
        return std::async(std::launch::async, [this, path] {
            WaitResult result;
            result.finished = client->GetSignature(path, result.node);
            return result;
        });
    }

    // On a time-out the failure is recorded first and the client is then cancelled, so that get()
    // can return and the remaining tests run. Call it once per wait, because get() leaves the
    // future empty.
    WaitResult finish(std::future<WaitResult>& wait) {
        if (wait.wait_for(hangLimit) != std::future_status::ready) {
            ADD_FAILURE() << "GetSignature did not end";
            client->cancel();
        }
        return wait.get();
    }

    // A read has three outcomes: no value, a null for a node the server does not have, or the
    // node. The first two both count as not existing.
    bool exists(const std::string& path) {
        const auto result = companion->read(path);
        return result && !result->is_null();
    }

    int requestPort = 0;
    int publisherPort = 0;
    // Declared before the client and therefore destroyed after it.
    std::unique_ptr<Companion> companion;
    std::unique_ptr<RepoClient> client;
};

struct FinishCase {
    const char* name;
    Companion::Answer answer;
    json expectedData;  // members the final node must hold
    // Makes GoogleTest show the case name in its output instead of the bytes of the struct.
    friend void PrintTo(const FinishCase& c, std::ostream* os) { *os << c.name; }
};

class SignatureWaitFinishes : public SignatureWaitTest, public ::testing::WithParamInterface<FinishCase> {};

// The companion is set to answer before the request exists and returns the path it answered, which
// is compared with the client's. The last check reads the node again to see that GetSignature
// deleted it after taking the result.
TEST_P(SignatureWaitFinishes, WithTheFinalNodeWhichIsThenDeleted) {
    auto answered = std::async(std::launch::async, [this] { return companion->answer(GetParam().answer); });
    const std::string path = placeRequest();
    auto wait = startWait(path);
    const WaitResult result = finish(wait);
    EXPECT_EQ(answered.get(), path);

    // The lines below index a const json, which is undefined for missing members, so the test
    // stops if no node was returned.
    ASSERT_TRUE(result.finished);
    EXPECT_EQ(result.node["subject"], path);
    // Members that are absent read as null, which lets the null in "doneWithoutValue" stand for a
    // missing value as well.
    for (const auto& [key, value] : GetParam().expectedData.items())
        EXPECT_EQ(result.node["data"].value(key, json()), value) << key << " in " << result.node.dump();
    EXPECT_EQ(result.node["data"]["keyId"], "01ff");
    // Gone: a later read is refused with a null result.
    EXPECT_EQ(companion->read(path), json());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SignatureWaitFinishes,
    ::testing::Values(
        FinishCase{"valueThenDone",
                   answerWith(Companion::Answer::State::Done,
                              [](auto& a) {
                                  // Comes without a state, so the wait must go on after this
                                  // update and still return the value with the final node.
                                  a.firstPatch = json{{"value", "AAEC"}};
                              }),
                   {{"state", "done"}, {"value", "AAEC"}}},
        FinishCase{"doneWithValueAfterADelay",
                   answerWith(Companion::Answer::State::Done,
                              [](auto& a) {
                                  a.value = "AQID";
                                  // Gives GetSignature time to be blocked before the answer is
                                  // complete.
                                  a.delay = 300ms;
                              }),
                   {{"state", "done"}, {"value", "AQID"}}},
        FinishCase{"doneWithoutValue",
                   answerWith(Companion::Answer::State::Done),
                   {{"state", "done"}, {"value", nullptr}}},
        FinishCase{"cancelled", answerWith(Companion::Answer::State::Cancelled), {{"state", "cancelled"}}},
        FinishCase{"error",
                   answerWith(Companion::Answer::State::Error,
                              [](auto& a) {
                                  a.error = json{{"code", 5}, {"description", "x"}};
                              }),
                   {{"state", "error"}, {"error", {{"code", 5}, {"description", "x"}}}}},
        FinishCase{"processingFirst",
                   answerWith(Companion::Answer::State::Done,
                              [](auto& a) {
                                  // An update to a state that is not final; the wait must read it
                                  // and carry on.
                                  a.firstPatch = json{{"state", "processing"}};
                                  a.value = "AQ==";
                              }),
                   {{"state", "done"}, {"value", "AQ=="}}}),
    [](const auto& info) { return info.param.name; });

// Two other requests reach "done" while this one is open. The wait must stay blocked through both
// and then still react to its own answer.
TEST_F(SignatureWaitTest, AnotherRequestFinishingDoesNotEndTheWait) {
    const std::string path = placeRequest();
    auto wait = startWait(path);
    SeededNodes others(*companion);
    others.add("/cards/c2/signatures/5", {{"state", "new"}});
    companion->patch("/cards/c2/signatures/5", {{"state", "done"}, {"value", "AA=="}});
    // The awaited path is a prefix of this one, as in ".../signatures/17" and
    // ".../signatures/170". A comparison by prefix would mistake this node for the awaited one.
    others.add(path + "0", {{"state", "done"}});
    EXPECT_EQ(wait.wait_for(500ms), std::future_status::timeout);

    companion->patch(path, {{"state", "done"}, {"value", "AQ=="}});
    const WaitResult result = finish(wait);
    EXPECT_TRUE(result.finished);
    EXPECT_EQ(result.node["data"]["value"], "AQ==");
}

TEST_F(SignatureWaitTest, LostNotificationsAreMadeUpByReadingTheNode) {
    // Nothing is published on this port, so the client has to find the answer by reading the node
    // from time to time.
    client = makeClient(RepoClient::Limits(), unusedPort());
    auto answered = std::async(std::launch::async, [this] {
        return companion->answer(
            answerWith(Companion::Answer::State::Done, [](auto& a) { a.value = "AQ=="; }));
    });
    const std::string path = placeRequest();
    auto wait = startWait(path);
    const WaitResult result = finish(wait);
    EXPECT_EQ(answered.get(), path);
    EXPECT_TRUE(result.finished);
    EXPECT_EQ(result.node["data"]["value"], "AQ==");
    EXPECT_FALSE(exists(path));
}

// Puts the run file back as the server wrote it, whatever a test did to it.
class RunFileRestorer {
public:
    // Takes the text at construction, so create it before anything touches the run file.
    RunFileRestorer() : _text(testsupport::readFile(sharedServer().runFile())) {}
    // Runs on an early return from a failed ASSERT too, so the following tests find the shared
    // server again.
    ~RunFileRestorer() { write(_text); }
    // Not copyable, because each copy would write the file once more at the end of its own life.
    RunFileRestorer(const RunFileRestorer&) = delete;
    RunFileRestorer& operator=(const RunFileRestorer&) = delete;

    const std::string& text() const { return _text; }
    // Static, so that a case holding a const restorer can also use it to write a changed text.
    static void write(const std::string& text) { testsupport::replaceFile(sharedServer().runFile(), text); }

private:
    std::string _text;
};

struct GoneServerCase {
    const char* name;
    // Alters the run file alone. The server process lives on, which is why the test can still read
    // the node afterwards.
    std::function<void(const RunFileRestorer&)> replaceServer;
    friend void PrintTo(const GoneServerCase& c, std::ostream* os) { *os << c.name; }
};

class SignatureWaitServerGone : public SignatureWaitTest,
                                public ::testing::WithParamInterface<GoneServerCase> {};

TEST_P(SignatureWaitServerGone, EndsTheWaitWithoutDeleting) {
    // Declared first and so destroyed last: the future of the wait blocks until its thread has
    // ended, and the file is restored after that.
    const RunFileRestorer restorer;
    const std::string path = placeRequest();
    auto wait = startWait(path);
    // The wait must be running before the file changes, or its end would prove nothing about the
    // change.
    EXPECT_EQ(wait.wait_for(200ms), std::future_status::timeout);
    GetParam().replaceServer(restorer);
    const WaitResult result = finish(wait);
    EXPECT_FALSE(result.finished);
    EXPECT_TRUE(exists(path));
    // The client left the node in place as expected, so the test clears it from the shared server.
    companion->remove(path);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SignatureWaitServerGone,
    ::testing::Values(GoneServerCase{"runFileDeleted",
                                     [](const RunFileRestorer&) {
                                         std::filesystem::remove(sharedServer().runFile());
                                     }},
                      GoneServerCase{"runFileOfAnotherServer",
                                     [](const RunFileRestorer& restorer) {
                                         const std::string pid =
                                             std::to_string(sharedServer().process().pid());
                                         std::string text = restorer.text();
                                         // Including the line end keeps the search from matching a
                                         // longer number that begins with the same digits.
                                         const auto at = text.find("pid = " + pid + "\n");
                                         // Without this check replace() would throw on npos. A
                                         // failure leaves this lambda, not the test body.
                                         ASSERT_NE(at, std::string::npos) << text;
                                         // The 7 counts the six characters of "pid = " and the
                                         // line end. With pid 4100, "pid = 4100" becomes "pid =
                                         // 41001", while the rest of the file, ports included,
                                         // stays as it was.
                                         text.replace(at, 7 + pid.size(), "pid = " + pid + "1\n");
                                         RunFileRestorer::write(text);
                                     }}),
    [](const auto& info) { return info.param.name; });

// The server is still reachable after a cancel, so the client is expected to delete the open
// request itself, in contrast to the cases where the server is gone.
TEST_F(SignatureWaitTest, CancelFromAnotherThreadEndsTheWaitAndWithdrawsTheRequest) {
    const std::string path = placeRequest();
    auto wait = startWait(path);
    EXPECT_EQ(wait.wait_for(200ms), std::future_status::timeout);
    client->cancel();
    const WaitResult result = finish(wait);
    EXPECT_FALSE(result.finished);
    EXPECT_FALSE(exists(path));
}

TEST_F(SignatureWaitTest, UnansweredRequestIsWithdrawnAtTheOverallLimit) {
    RepoClient::Limits limits;
    // Shorter than the 10 s hang limit, so the wait ends by its own limit and not through the
    // cancel in finish.
    limits.signatureLimit = 3s;
    client = makeClient(limits, publisherPort);
    const std::string path = placeRequest();
    auto wait = startWait(path);
    const WaitResult result = finish(wait);
    EXPECT_FALSE(result.finished);
    EXPECT_FALSE(exists(path));
}

// A server of its own, which the test stops. A "delete" sent after the stop would wait for the
// long request time-out, far beyond the hang limit.
class SignatureWaitShutdown : public SignatureWaitTest {
protected:
    // Does not call the base SetUp, which would start the shared server. The member `server` is
    // already built when this runs, so start() can look up its ports.
    void SetUp() override {
        // Neither a request time-out nor a read between slices can end the wait here: a read sent
        // while the server shuts down is never answered, which would hide the announcement.
        RepoClient::Limits limits;
        // All three lie far above the 10 s hang limit: if the announcement did not end the wait,
        // finish would report it before one of these could.
        limits.requestTimeout = 60s;
        limits.firstSlice = 60s;
        limits.longestSlice = 60s;
        start(limits);
    }

    // Updates the waited-for request until the wait reads it: its subscription has joined, and the
    // server's later announcements reach it. False when it never reads within the hang limit.
    bool waitHearsTheServer(const std::string& path) {
        // Remembers the length of the log, so that reads logged before this point are not taken
        // for the one that is awaited.
        const std::size_t logged = server.process().log().size();
        const auto readSince = [&] {
            return server.process().log().find("ReadProcessor::Process called.", logged) != std::string::npos;
        };
        // Each round patches the node and gives the read 100 ms to show up in the log before
        // patching again. Updates sent before the subscription has joined are lost, hence the
        // repetition; "processing" is not final, so a heard update causes a read without ending
        // the wait.
        return testsupport::within(hangLimit, [&] {
            companion->patch(path, {{"state", "processing"}});
            return testsupport::within(100ms, readSince);
        });
    }

    // Belongs to the derived class, so it is started after the base members, which are still empty
    // then, and stopped before the client and the companion are destroyed.
    testsupport::RepositoryServer server;
};

// Proves the subscription first, then asks the server to shut down. An announcement sent before
// the subscription had joined would be lost, and the long limits would leave nothing else to end
// the wait.
TEST_F(SignatureWaitShutdown, EndsTheWaitAndLeavesTheNodeToTheServer) {
    const std::string path = placeRequest();
    auto wait = startWait(path);
    EXPECT_EQ(wait.wait_for(200ms), std::future_status::timeout);
    ASSERT_TRUE(waitHearsTheServer(path)) << server.process().log();
    json ignored;
    // Uses a second client, because the fixture's own is blocked in GetSignature on another
    // thread.
    ASSERT_TRUE(makeClient(RepoClient::Limits(), publisherPort)
                    ->send_request(RepoClient::get_id(), "shutdown", nullptr, ignored));
    const WaitResult result = finish(wait);
    EXPECT_FALSE(result.finished);
    // The log is read after the exit, so it holds whatever the server wrote while shutting down.
    ASSERT_TRUE(server.process().waitForExit());
    const std::string log = server.process().log();
    // Finding the creation shows that the log does record announcements for this path; without
    // that, the missing removal below would prove nothing.
    EXPECT_NE(log.find(changedFrame(path, "creation")), std::string::npos) << log;
    EXPECT_EQ(log.find(changedFrame(path, "removal")), std::string::npos) << log;
}

// Here the shutdown is merely announced by a stub while the server keeps running, so the node can
// be checked afterwards. The loop allows 200 rounds of 50 ms, 10 s in all.
TEST_F(SignatureWaitTest, ShutdownAnnouncementEndsTheWaitWithoutDeleting) {
    zmq::socket_t stub = publisherSocket();
    client = makeClient(RepoClient::Limits(), zmqlayer::boundPort(stub));
    const std::string path = placeRequest();
    auto wait = startWait(path);
    // A fresh subscription may miss the first announcement; the server's is a single frame, so
    // repeat it until the wait has seen one.
    for (int i = 0; i < 200 && wait.wait_for(50ms) != std::future_status::ready; ++i)
        stub.send(zmq::buffer(changedFrame("/SHUTDOWN", "creation")), zmq::send_flags::none);
    const WaitResult result = finish(wait);
    EXPECT_FALSE(result.finished);
    EXPECT_TRUE(exists(path));
    companion->remove(path);
}

// Frames from a publisher that is not the server: the client listens there while its requests go to
// the server, and the publisher also announces the answer the companion writes.
struct StubFrameCase {
    const char* name;
    // A function of the path, because some frames name the request, whose path is not known until
    // the test has placed it.
    std::function<std::vector<std::string>(const std::string& path)> parts;
    friend void PrintTo(const StubFrameCase& c, std::ostream* os) { *os << c.name; }
};

class SignatureWaitStubFrames : public SignatureWaitTest,
                                public ::testing::WithParamInterface<StubFrameCase> {};

// Sends the odd message five times, checks that the wait is still blocked, and then lets a proper
// answer through to show that the subscription survived.
TEST_P(SignatureWaitStubFrames, AreSkipped) {
    zmq::socket_t stub = publisherSocket();
    client = makeClient(RepoClient::Limits(), zmqlayer::boundPort(stub));
    const std::string path = placeRequest();
    auto wait = startWait(path);
    const auto parts = GetParam().parts(path);
    // Repeated so that some arrive after the client's subscription has joined.
    for (int i = 0; i < 5; ++i) {
        // Every part but the last carries sndmore, which joins them into one message: of two parts
        // the first is sent with sndmore and the second with none.
        for (std::size_t part = 0; part < parts.size(); ++part)
            stub.send(zmq::buffer(parts[part]),
                      part + 1 < parts.size() ? zmq::send_flags::sndmore : zmq::send_flags::none);
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(wait.wait_for(100ms), std::future_status::timeout);
    companion->patch(path, {{"state", "done"}, {"value", "AQ=="}});
    // The server announces the patch on its own port, where this client does not listen, so the
    // stub does it instead. It follows the patch so that the read it causes finds the final state.
    stub.send(zmq::buffer(changedFrame(path, "update")), zmq::send_flags::none);
    const WaitResult result = finish(wait);
    EXPECT_TRUE(result.finished);
    EXPECT_EQ(result.node["data"]["value"], "AQ==");
}

// Adapts parts that do not depend on the path to the signature the cases need. They are captured
// by value because the returned function outlives the argument.
std::function<std::vector<std::string>(const std::string&)> fixed(std::vector<std::string> parts) {
    return [parts](const std::string&) { return parts; };
}

// Large enough to end every waiting signer if it were taken as a receive error.
const std::string twoMebibytes = changedFrame(std::string(2 * 1024 * 1024, 'a'), "update");

// The second part of "twoPartMessage" is a valid shutdown announcement by itself and would end the
// wait if parts were handled one by one.
INSTANTIATE_TEST_SUITE_P(
    Cases, SignatureWaitStubFrames,
    ::testing::Values(StubFrameCase{"twoMebibyteFrame", fixed({twoMebibytes})},
                      StubFrameCase{"twoPartMessage",
                                    fixed({"/SHUTDOWN", changedFrame("/SHUTDOWN", "creation")})},
                      StubFrameCase{"emptyFrame", fixed({""})}, StubFrameCase{"notJson", fixed({"not json"})},
                      StubFrameCase{"creationOfItsOwnPath",
                                    [](const std::string& path) {
                                        return std::vector<std::string>{changedFrame(path, "creation")};
                                    }},
                      StubFrameCase{"removalOfItsOwnPath",
                                    [](const std::string& path) {
                                        // The node is still there; the announcement alone must not
                                        // be taken as the end of the request.
                                        return std::vector<std::string>{changedFrame(path, "removal")};
                                    }},
                      StubFrameCase{"updateOfAPathItBegins",
                                    [](const std::string& path) {
                                        // Has the awaited path as its prefix, so it passes any
                                        // filter that does not compare the whole subject.
                                        return std::vector<std::string>{changedFrame(path + "0", "update")};
                                    }}),
    [](const auto& info) { return info.param.name; });

}  // namespace
