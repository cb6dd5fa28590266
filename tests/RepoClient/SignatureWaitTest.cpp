#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <ostream>
#include <string>

#include "Protocol/ZmqContext.h"
#include "RepoClient/RepoClient.h"
#include "companion/Companion.h"
#include "repostandin/StandInServer.h"
#include "repostandin/TempHome.h"

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Only to catch a hang; every wait below ends long before.
constexpr auto hangLimit = 10s;

// Carries both results of GetSignature, its return value and the node it fills, through one
// future. The node stays a JSON null if the call never writes to it.
struct WaitResult {
    bool finished = false;
    json node;
};

// Binding to port "*" lets the system pick a free port, and the socket closes on return, so this
// test has no publisher there. The port is not reserved afterwards, it was merely free a moment
// ago.
int unusedPort() {
    zmq::socket_t socket(zmqlayer::ZmqContext::instance(), zmq::socket_type::pub);
    // With linger 0 a closing socket drops unsent messages at once, so they cannot hold up the end
    // of the context.
    socket.set(zmq::sockopt::linger, 0);
    socket.bind("tcp://127.0.0.1:*");
    const std::string endpoint = socket.get(zmq::sockopt::last_endpoint);
    return std::stoi(endpoint.substr(endpoint.rfind(':') + 1));
}

// Builds an answer as a single expression, so that it can stand inside the case tables. The state
// is set before `more` runs, and an empty `more` is skipped because calling an empty std::function
// throws.
Companion::Answer answerWith(Companion::Answer::State state,
                             std::function<void(Companion::Answer&)> more = {}) {
    Companion::Answer answer;
    answer.state = state;
    if (more) more(answer);
    return answer;
}

// A server with card c1, its run file, and the companion listening before any request is made.
class SignatureWaitTest : public ::testing::Test {
protected:
    // The card has to exist before placeRequest names it, and the run file is in place before the
    // companion, which is handed no port, is made.
    void SetUp() override {
        server.put("/cards/c1", {{"label", "c1"}});
        server.writeRunFile(home);
        companion = std::make_unique<Companion>();
        client = makeClient(RepoClient::Limits(), server.publisherPort());
    }

    std::unique_ptr<RepoClient> makeClient(RepoClient::Limits limits, int publisherPort) const {
        return std::make_unique<RepoClient>(static_cast<unsigned short>(server.requestPort()),
                                            static_cast<unsigned short>(publisherPort), limits);
    }

    // Returns the path the client chose for the new node, which identifies the request in the
    // later steps. The check is an EXPECT because ASSERT macros cannot be used in a function that
    // returns a value.
    std::string placeRequest() {
        CardData card;
        card.path = "/cards/c1";
        std::string path;
        EXPECT_TRUE(client->CreateSignatureRequest(card, "01ff", tavrel::CryptoMechanism{0x40}, "test",
                                                   {1, 2, 3}, path));
        return path;
    }

    // The async policy forces a real thread; a deferred call would not start until get(), and
    // wait_for would never report it as ready. The future's destructor also blocks until
    // GetSignature returns, so the thread cannot outlive the fixture it uses through `this`.
    std::future<WaitResult> startWait(const std::string& path) {
        return std::async(std::launch::async, [this, path] {
            WaitResult result;
            result.finished = client->GetSignature(path, result.node);
            return result;
        });
    }

    // After a time-out the wait is cancelled, since get() would otherwise block the whole test
    // run. get() empties the future, so call this once per wait.
    WaitResult finish(std::future<WaitResult>& wait) {
        if (wait.wait_for(hangLimit) != std::future_status::ready) {
            ADD_FAILURE() << "GetSignature did not end";
            client->cancel();
        }
        return wait.get();
    }

    // Looks in the server's request log, which shows a delete that was sent even if it had no
    // effect on the node.
    bool deleteSentFor(const std::string& path) const {
        const auto requests = server.requests();
        return std::find(requests.begin(), requests.end(), std::make_pair(std::string("delete"), path)) !=
               requests.end();
    }

    // Members are destroyed in reverse order: client and companion go before the server they talk
    // to, and the home goes last.
    TempHome home;
    StandInServer server;
    std::unique_ptr<Companion> companion;
    std::unique_ptr<RepoClient> client;
};

struct FinishCase {
    const char* name;
    Companion::Answer answer;
    json expectedData;  // members the final node must hold
    // GoogleTest finds this by argument-dependent lookup and prints the case name instead of the
    // raw bytes of the struct.
    friend void PrintTo(const FinishCase& c, std::ostream* os) { *os << c.name; }
};

// The fixture already derives from Test, so just the parameter interface is added; TestWithParam
// would bring in a second Test base.
class SignatureFinishes : public SignatureWaitTest, public ::testing::WithParamInterface<FinishCase> {};

// The companion starts on its own thread before the request is placed, so it is there to pick the
// request up. Its answer returns the path it served, which must be the one the client was given.
TEST_P(SignatureFinishes, WithTheFinalNodeWhichIsThenDeleted) {
    auto answered = std::async(std::launch::async, [this] { return companion->answer(GetParam().answer); });
    const std::string path = placeRequest();
    auto wait = startWait(path);
    const WaitResult result = finish(wait);
    EXPECT_EQ(answered.get(), path);

    // Stops here without a final node, because operator[] on a const json is undefined for a
    // missing member.
    ASSERT_TRUE(result.finished);
    EXPECT_EQ(result.node["subject"], path);
    // An absent member reads as null here, so the expected null of "doneWithoutValue" matches both
    // a missing value and an explicit null.
    for (const auto& [key, value] : GetParam().expectedData.items())
        EXPECT_EQ(result.node["data"].value(key, json()), value) << key << " in " << result.node.dump();
    // The key id comes from the request and not from the answer, so the client must hand back the
    // whole node and not just the patched members.
    EXPECT_EQ(result.node["data"]["keyId"], "01ff");
    // Gone: a later read is refused with a null result.
    EXPECT_EQ(companion->read(path), json());
    EXPECT_FALSE(server.exists(path));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SignatureFinishes,
    ::testing::Values(
        FinishCase{"valueThenDone",
                   answerWith(Companion::Answer::State::Done,
                              [](auto& a) {
                                  // The value arrives in a patch of its own, without a final
                                  // state. That update must not end the wait, yet its value has to
                                  // be in the node returned later.
                                  a.firstPatch = json{{"value", "AAEC"}};
                              }),
                   {{"state", "done"}, {"value", "AAEC"}}},
        FinishCase{"doneWithValueAfterADelay",
                   answerWith(Companion::Answer::State::Done,
                              [](auto& a) {
                                  a.value = "AQID";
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
                                  // "processing" is not a final state, so the wait has to go on
                                  // until "done" arrives.
                                  a.firstPatch = json{{"state", "processing"}};
                                  a.value = "AQ==";
                              }),
                   {{"state", "done"}, {"value", "AQ=="}}}),
    [](const auto& info) { return info.param.name; });

// Sends what a careless filter could take for the answer: another request reaching "done", and a
// creation and a removal announced for the awaited path itself. The real update at the end shows
// that the wait was still alive and not stuck.
TEST_F(SignatureWaitTest, OtherNotificationsDoNotEndTheWait) {
    const std::string path = placeRequest();
    auto wait = startWait(path);
    server.put("/cards/c2/signatures/5", {{"state", "new"}});
    server.patch("/cards/c2/signatures/5", {{"state", "done"}});
    server.publish(path, "creation");
    server.publish(path, "removal");
    // A time-out is the wanted outcome here: GetSignature is still blocked half a second later.
    EXPECT_EQ(wait.wait_for(500ms), std::future_status::timeout);

    companion->patch(path, {{"state", "done"}, {"value", "AQ=="}});
    const WaitResult result = finish(wait);
    EXPECT_TRUE(result.finished);
    EXPECT_EQ(result.node["data"]["value"], "AQ==");
}

// The announcement is repeated for at most 200 rounds of 50 ms, 10 s in all, and the loop stops as
// soon as the wait has ended.
TEST_F(SignatureWaitTest, ServerShutdownEndsTheWaitAndLeavesTheNodeToTheServer) {
    const std::string path = placeRequest();
    auto wait = startWait(path);
    // A fresh subscription may miss the first announcement; the server's is a single frame, so
    // repeat it until the wait has seen one.
    for (int i = 0; i < 200 && wait.wait_for(50ms) != std::future_status::ready; ++i)
        server.publishShutdown();
    const WaitResult result = finish(wait);
    EXPECT_FALSE(result.finished);
    EXPECT_TRUE(server.exists(path));
    // The node's existence alone would not reveal a delete that was sent and refused, so the
    // request log is checked too.
    EXPECT_FALSE(deleteSentFor(path));
}

TEST_F(SignatureWaitTest, LostNotificationsAreMadeUpByReadingTheNode) {
    // Requests still reach the server, but this client subscribes where nothing is published. It
    // can learn of the answer just by reading the node itself.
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
    EXPECT_FALSE(server.exists(path));
}

struct GoneServerCase {
    const char* name;
    std::function<void(const TempHome&, const StandInServer&)> replaceServer;
    friend void PrintTo(const GoneServerCase& c, std::ostream* os) { *os << c.name; }
};

class ServerGone : public SignatureWaitTest, public ::testing::WithParamInterface<GoneServerCase> {};

TEST_P(ServerGone, EndsTheWaitWithoutDeleting) {
    const std::string path = placeRequest();
    auto wait = startWait(path);
    // Makes sure the wait is under way, so that its end can be put down to the run file change
    // that follows.
    EXPECT_EQ(wait.wait_for(200ms), std::future_status::timeout);
    GetParam().replaceServer(home, server);
    const WaitResult result = finish(wait);
    EXPECT_FALSE(result.finished);
    EXPECT_TRUE(server.exists(path));
    EXPECT_FALSE(deleteSentFor(path));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ServerGone,
    ::testing::Values(GoneServerCase{"runFileDeleted",
                                     [](const TempHome& h, const StandInServer&) { h.removeRunFile(); }},
                      GoneServerCase{"runFileOfAnotherServer",
                                     [](const TempHome& h, const StandInServer& s) {
                                         // The ports stay those of the running server and the
                                         // process id is one higher than this process's, for
                                         // instance 4101 for 4100.
                                         h.writeRunFile(static_cast<long>(getpid()) + 1, s.requestPort(),
                                                        s.publisherPort());
                                     }}),
    [](const auto& info) { return info.param.name; });

// Unlike a server that goes away, a cancel leaves the server reachable, so the client is expected
// to remove its unanswered node.
TEST_F(SignatureWaitTest, CancelFromAnotherThreadEndsTheWaitAndWithdrawsTheRequest) {
    const std::string path = placeRequest();
    auto wait = startWait(path);
    EXPECT_EQ(wait.wait_for(200ms), std::future_status::timeout);
    client->cancel();
    const WaitResult result = finish(wait);
    EXPECT_FALSE(result.finished);
    EXPECT_FALSE(server.exists(path));
}

TEST_F(SignatureWaitTest, UnansweredRequestIsWithdrawnAtTheOverallLimit) {
    RepoClient::Limits limits;
    // Well below the 10 s of hangLimit, so the client's own limit ends the wait before finish
    // would step in and cancel it.
    limits.signatureLimit = 3s;
    client = makeClient(limits, server.publisherPort());
    const std::string path = placeRequest();
    auto wait = startWait(path);
    const WaitResult result = finish(wait);
    EXPECT_FALSE(result.finished);
    EXPECT_FALSE(server.exists(path));
}

struct OddFrameCase {
    const char* name;
    // The parts of one message; more than one entry makes a multipart message.
    std::vector<std::string> parts;
    friend void PrintTo(const OddFrameCase& c, std::ostream* os) { *os << c.name; }
};

class OddFrames : public SignatureWaitTest, public ::testing::WithParamInterface<OddFrameCase> {};

// Five rounds 50 ms apart are followed by another 100 ms in which the wait must still be blocked.
// The proper answer then has to get through, which shows that the odd frames did not break the
// subscription.
TEST_P(OddFrames, AreSkipped) {
    const std::string path = placeRequest();
    auto wait = startWait(path);
    // Repeated so that some arrive after the client's subscription has joined.
    for (int i = 0; i < 5; ++i) {
        server.publishParts(GetParam().parts);
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(wait.wait_for(100ms), std::future_status::timeout);
    companion->patch(path, {{"state", "done"}, {"value", "AQ=="}});
    const WaitResult result = finish(wait);
    EXPECT_TRUE(result.finished);
    EXPECT_EQ(result.node["data"]["value"], "AQ==");
}

// Large enough to end every waiting signer if it were taken as a receive error.
const std::string twoMebibytes = R"({"jsonrpc":"2.0","method":"changed","params":{"subject":")" +
                                 std::string(2 * 1024 * 1024, 'a') + R"(","typeOfChange":"update"}})";

// The second part of "twoPartMessage" would be a valid shutdown announcement on its own, so a
// client that reads parts as separate messages would end the wait.
INSTANTIATE_TEST_SUITE_P(
    Cases, OddFrames,
    ::testing::Values(
        OddFrameCase{"twoMebibyteFrame", {twoMebibytes}},
        OddFrameCase{
            "twoPartMessage",
            {"/SHUTDOWN",
             R"({"jsonrpc":"2.0","method":"changed","params":{"subject":"/SHUTDOWN","typeOfChange":"creation"}})"}},
        OddFrameCase{"emptyFrame", {""}}, OddFrameCase{"notJson", {"not json"}}),
    [](const auto& info) { return info.param.name; });

}  // namespace
