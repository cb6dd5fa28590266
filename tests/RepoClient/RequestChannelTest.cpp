#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <iostream>
#include <optional>
#include <ostream>
#include <string>
#include <thread>

#include "Protocol/zmq/ZmqContext.h"
#include "RepoClient/RepoClient.h"
#include "repostandin/Replies.h"
#include "repostandin/ScriptedReplier.h"
#include "testing/support/LoopbackSocket.h"

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// A publisher port nobody serves: the request channel alone is under test.

RepoClient::Limits requestTimeout(std::chrono::milliseconds timeout) {
    RepoClient::Limits limits;
    limits.requestTimeout = timeout;
    return limits;
}

ScriptedReplier::Script always(std::optional<std::string> reply) {
    return [reply](const std::string&) { return reply; };
}

// Two clients, each reading the readers once, in a process that has sent nothing before.
int firstFramesOfAFreshProcess() {
    ScriptedReplier server(always(notFoundReply));
    const auto port = static_cast<unsigned short>(server.port());
    RepoClient(port, ScriptedReplier::noPublisher).card_in_reader();
    RepoClient(port, ScriptedReplier::noPublisher).card_in_reader();
    const auto frames = server.received();
    const bool expected =
        frames.size() == 2 &&
        frames[0] == R"({"id":10000,"jsonrpc":"2.0","method":"read","params":{"subject":"/readers"}})" &&
        frames[1] == R"({"id":10001,"jsonrpc":"2.0","method":"read","params":{"subject":"/readers"}})";
    for (const auto& frame : frames) std::cerr << frame << '\n';
    return expected ? 0 : 1;
}

TEST(RequestIds, AFreshProcessStartsAt10000AndClientsShareOneCounter) {
    // The re-executed child runs only this test, so no earlier request has taken an id.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(firstFramesOfAFreshProcess()), ::testing::ExitedWithCode(0), "");
}

struct ReplyCase {
    const char* name;
    std::string reply;
    bool accepted;
    json result;  // what the result argument holds afterwards
    friend void PrintTo(const ReplyCase& c, std::ostream* os) { *os << c.name; }
};

const json untouched = "untouched";

// A well-formed response padded to exactly `size` bytes.
std::string responseOfSize(std::size_t size) {
    const std::string head = R"({"jsonrpc":"2.0","id":1,"result":")";
    const std::string tail = R"("})";
    return head + std::string(size - head.size() - tail.size(), 'a') + tail;
}

class Replies : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(Replies, AreAcceptedOnlyAsJsonRpcResponses) {
    ScriptedReplier server(always(GetParam().reply));
    RepoClient client(static_cast<unsigned short>(server.port()), ScriptedReplier::noPublisher);
    json result = untouched;
    EXPECT_EQ(client.send_request(RepoClient::get_id(), "read", {{"subject", "/x"}}, result),
              GetParam().accepted);
    // Not EXPECT_EQ: a failure would print a megabyte.
    EXPECT_TRUE(result == GetParam().result) << result.dump().substr(0, 200);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Replies,
    ::testing::Values(
        ReplyCase{"errorReplyGivesNullResult",
                  R"({"jsonrpc":"2.0","id":null,"error":{"code":104,"message":"NotFound: "}})", true,
                  nullptr},
        ReplyCase{"otherIdAccepted", R"({"jsonrpc":"2.0","id":7,"result":{"a":1}})", true, {{"a", 1}}},
        // The id is never compared, so a reply may carry any JSON value there.
        ReplyCase{"fractionalId", R"({"jsonrpc":"2.0","id":1.5,"result":1})", true, 1},
        ReplyCase{"booleanId", R"({"jsonrpc":"2.0","id":true,"result":2})", true, 2},
        ReplyCase{"objectId", R"({"jsonrpc":"2.0","id":{"a":[1]},"result":3})", true, 3},
        ReplyCase{"arrayIdWithError", R"({"jsonrpc":"2.0","id":[1],"error":{"code":1,"message":"m"}})", true,
                  nullptr},
        ReplyCase{"noId", R"({"jsonrpc":"2.0","result":1})", false, untouched},
        ReplyCase{"emptyFrame", "", false, untouched}, ReplyCase{"notJson", "not json", false, untouched},
        ReplyCase{"wrongVersion", R"({"jsonrpc":"1.0","id":1,"result":1})", false, untouched},
        ReplyCase{"noResultNorError", R"({"jsonrpc":"2.0","id":1})", false, untouched},
        ReplyCase{"longestReply", responseOfSize(1048576), true, std::string(1048576 - 36, 'a')},
        ReplyCase{"replyOneByteTooLong", responseOfSize(1048577), false, untouched}),
    [](const auto& info) { return info.param.name; });

TEST(RequestChannel, UnansweredRequestIsBoundedAndTheNextOneSucceedsUnlessTheClientGivesUp) {
    for (const bool givesUp : {false, true}) {
        SCOPED_TRACE(givesUp ? "gives up" : "goes on");
        int count = 0;
        ScriptedReplier server([&count](const std::string&) -> std::optional<std::string> {
            if (count++ == 0) return std::nullopt;
            return R"({"jsonrpc":"2.0","id":2,"result":"second"})";
        });
        // The second request must be answered within the same bound, fresh connection included.
        RepoClient::Limits limits = requestTimeout(1s);
        limits.giveUpAfterTimeout = givesUp;
        RepoClient client(static_cast<unsigned short>(server.port()), ScriptedReplier::noPublisher, limits);
        json result = untouched;
        EXPECT_FALSE(client.timedOut());
        EXPECT_FALSE(client.send_request(RepoClient::get_id(), "read", {{"subject", "/a"}}, result));
        EXPECT_EQ(result, untouched);
        EXPECT_TRUE(client.timedOut());
        EXPECT_EQ(client.send_request(RepoClient::get_id(), "read", {{"subject", "/b"}}, result), !givesUp);
        EXPECT_EQ(result, givesUp ? untouched : json("second"));
        EXPECT_TRUE(client.timedOut()) << "once timed out, the client says so for its whole life";
        EXPECT_EQ(server.received().size(), givesUp ? 1u : 2u);
    }
}

// A server that has announced its stop answers nothing more: a request waiting for its reply ends
// once abandoned instead of at its bound, and a later one is not sent at all.
TEST(RequestChannel, AbandonedRequestEndsWithoutItsReplyAndLaterOnesAreNotSent) {
    std::promise<void> taken;
    std::atomic<int> requests{0};
    ScriptedReplier server([&](const std::string&) -> std::optional<std::string> {
        if (requests++ == 0) taken.set_value();
        return std::nullopt;
    });
    // Only without the abandonment would the request last this long.
    const auto unanswered = 60s;
    RepoClient client(static_cast<unsigned short>(server.port()), ScriptedReplier::noPublisher,
                      requestTimeout(unanswered));
    std::thread abandoning([&] {
        taken.get_future().wait_for(unanswered);
        client.abandonRequests();
    });
    const auto sent = std::chrono::steady_clock::now();
    json result = untouched;
    const bool answered = client.send_request(RepoClient::get_id(), "read", {{"subject", "/a"}}, result);
    const auto waited = std::chrono::steady_clock::now() - sent;
    abandoning.join();

    EXPECT_FALSE(answered);
    EXPECT_LT(std::chrono::duration_cast<std::chrono::seconds>(waited).count(), unanswered.count() / 2)
        << "s: the request waited for its bound";
    EXPECT_FALSE(client.send_request(RepoClient::get_id(), "read", {{"subject", "/b"}}, result));
    EXPECT_EQ(result, untouched);
    EXPECT_EQ(server.received().size(), 1u);
}

TEST(RequestChannel, ParamsThatAreNotUtf8AreRefusedBeforeSending) {
    ScriptedReplier server(always(R"({"jsonrpc":"2.0","id":1,"result":1})"));
    RepoClient client(static_cast<unsigned short>(server.port()), ScriptedReplier::noPublisher);
    json result = untouched;
    EXPECT_FALSE(client.send_request(RepoClient::get_id(), "read", {{"subject", "/bad\xFF"}}, result));
    EXPECT_EQ(result, untouched);
    ASSERT_TRUE(client.send_request(RepoClient::get_id(), "ping", nullptr, result));
    const auto frames = server.received();
    ASSERT_EQ(frames.size(), 1u);
    // The first frame the server saw is the ping, sent without "params".
    EXPECT_EQ(json::parse(frames[0]).count("params"), 0u);
    EXPECT_EQ(json::parse(frames[0])["method"], "ping");
}

// Gives up a request nobody takes (the port of a server that is gone), then destroys the client and
// terminates the process's ZeroMQ context, as a host that unloads the module or exits does: both
// wait for whatever a socket still has to send, unless its linger bounds that. Ends the process
// with 0 when both were done within the bound.
[[noreturn]] void destroyClientWithAnUnsentRequestAndTerminateTheContext() {
    const testsupport::LoopbackSocket refusing(testsupport::LoopbackSocket::Mode::Refusing);
    auto client = std::make_unique<RepoClient>(static_cast<unsigned short>(refusing.port()),
                                               ScriptedReplier::noPublisher, requestTimeout(200ms));
    json result;
    if (client->send_request(RepoClient::get_id(), "read", {{"subject", "/a"}}, result)) std::_Exit(2);
    std::promise<void> ended;
    std::thread([&client, &ended] {
        client.reset();
        zmqlayer::ZmqContext::instance().close();
        ended.set_value();
    }).detach();
    // Ends the process at once either way, with the thread still waiting if it was not done.
    std::_Exit(ended.get_future().wait_for(10s) == std::future_status::ready ? 0 : 1);
}

TEST(RequestChannel, ClientWithAnUnansweredRequestIsDestroyedAtOnce) {
    // The re-executed child terminates the context that the rest of this program goes on using.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(destroyClientWithAnUnsentRequestAndTerminateTheContext(), ::testing::ExitedWithCode(0), "");
}

TEST(Subscription, ConnectsAtConstructionOrAtFirstUseAsTheLimitsSay) {
    for (const bool atFirstUse : {false, true}) {
        ScriptedReplier server(always(notFoundReply));
        const testsupport::LoopbackSocket publisher(testsupport::LoopbackSocket::Mode::Listening);
        RepoClient::Limits limits;
        limits.subscribeAtFirstUse = atFirstUse;
        RepoClient client(static_cast<unsigned short>(server.port()),
                          static_cast<unsigned short>(publisher.port()), limits);
        // A round trip on the request channel gives a subscription made at construction time to connect.
        client.card_in_reader();
        EXPECT_EQ(!atFirstUse, publisher.connectionPending(atFirstUse ? 0s : 10s)) << atFirstUse;
        client.getSubscriber();
        EXPECT_TRUE(publisher.connectionPending(10s)) << atFirstUse;
    }
}

}  // namespace
