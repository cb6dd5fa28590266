/*
 * Checks how CreateSignatureRequest picks a path and when it reports failure. The client first
 * reads a candidate path made of the card's path, "/signatures/" and a timestamp, moves to the
 * next timestamp while a node exists there, and then sends a create for the free one. An error
 * reply therefore means opposite things: for the read it marks the path as free, for the create it
 * is a failure. The scripted servers tell the two steps apart by the request's method.
 */
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "RepoClient/RepoClient.h"
#include "repostandin/Replies.h"
#include "repostandin/ScriptedReplier.h"

namespace {

using nlohmann::json;

// The path is all these tests set, as the candidate paths are built on it.
CardData cardAt(const std::string& path) {
    CardData card;
    card.path = path;
    return card;
}

// Timestamps 1000, 1001, ... so the candidate paths are known.
void countTimestampsFrom1000(RepoClient& client) {
    // The counter is shared so that it outlives this function and any copies of the callback go on
    // with the same count instead of each restarting at 1000.
    auto next = std::make_shared<int>(1000);
    client.setTimestampSource([next] { return std::to_string((*next)++); });
}

struct ProbeCase {
    const char* name;
    std::string replyAtFirstPath;
    std::string expectedPath;
    friend void PrintTo(const ProbeCase& c, std::ostream* os) { *os << c.name; }
};

class FreePath : public ::testing::TestWithParam<ProbeCase> {};

TEST_P(FreePath, IsTheFirstCandidateNoNodeAnswersFor) {
    ScriptedReplier server([](const std::string& request) -> std::optional<std::string> {
        const json message = json::parse(request);
        // Echoes the parameters back as the result, which the client takes as a successful create.
        if (message["method"] == "create") return resultReply(message["params"]);
        // Only the first candidate gets the reply under test. The next one, 1001, is not found, so
        // the search ends there at the latest.
        if (message["params"]["subject"] == "/cards/c1/signatures/1000") return GetParam().replyAtFirstPath;
        return notFoundReply;
    });
    RepoClient client(static_cast<unsigned short>(server.port()), ScriptedReplier::noPublisher);
    countTimestampsFrom1000(client);
    CardData card = cardAt("/cards/c1");
    std::string path;
    ASSERT_TRUE(
        client.CreateSignatureRequest(card, "01ff", tavrel::CryptoMechanism{0x40}, "d", {1, 2, 3}, path));
    EXPECT_EQ(path, GetParam().expectedPath);
    const auto frames = server.received();
    ASSERT_FALSE(frames.empty());
    // The create is the last frame sent, so this compares the path the server was given with the
    // one the caller got back.
    EXPECT_EQ(json::parse(frames.back())["params"]["subject"], GetParam().expectedPath);
}

// Null, 0, "0" and a result holding an "error" member all count as no node, just like an error
// reply. Only the real node moves the search on from 1000 to 1001.
INSTANTIATE_TEST_SUITE_P(
    Cases, FreePath,
    ::testing::Values(ProbeCase{"errorReply", notFoundReply, "/cards/c1/signatures/1000"},
                      ProbeCase{"nullResult", resultReply(nullptr), "/cards/c1/signatures/1000"},
                      ProbeCase{"zero", resultReply(0), "/cards/c1/signatures/1000"},
                      ProbeCase{"zeroAsText", resultReply("0"), "/cards/c1/signatures/1000"},
                      ProbeCase{"resultWithError", resultReply({{"error", "x"}}),
                                "/cards/c1/signatures/1000"},
                      ProbeCase{"existingNode",
                                resultReply({{"subject", "/cards/c1/signatures/1000"},
                                             {"data", {{"state", "new"}}},
                                             {"references", json::object()}}),
                                "/cards/c1/signatures/1001"}),
    [](const auto& info) { return info.param.name; });

struct RefusalCase {
    const char* name;
    // For either reply, nullopt makes the server stay silent, so the request runs into its time
    // limit.
    std::optional<std::string> readReply;
    std::optional<std::string> createReply;
    friend void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }
};

class SignatureRequestRefused : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(SignatureRequestRefused, GivesFalse) {
    ScriptedReplier server([](const std::string& request) {
        return json::parse(request)["method"] == "create" ? GetParam().createReply : GetParam().readReply;
    });
    RepoClient::Limits limits;
    // Kept short because the unanswered cases wait for the whole of it.
    limits.requestTimeout = std::chrono::milliseconds(300);
    RepoClient client(static_cast<unsigned short>(server.port()), ScriptedReplier::noPublisher, limits);
    CardData card = cardAt("/cards/c1");
    std::string path;
    EXPECT_FALSE(client.CreateSignatureRequest(card, "01ff", tavrel::CryptoMechanism{0x40}, "d", {1}, path));
}

// In the last row the create would succeed, yet the call must fail: silence on the read doesn't
// prove the path free. The second row's create is a valid response whose result carries the error,
// so looking only at the outer reply would miss it.
INSTANTIATE_TEST_SUITE_P(
    Cases, SignatureRequestRefused,
    ::testing::Values(
        RefusalCase{"createAnsweredWithError", notFoundReply,
                    R"({"jsonrpc":"2.0","id":1,"error":{"code":409,"message":"Node already exists."}})"},
        RefusalCase{"createResultWithError", notFoundReply, resultReply({{"error", {{"code", 1}}}})},
        RefusalCase{"createUnanswered", notFoundReply, std::nullopt},
        RefusalCase{"probeUnanswered", std::nullopt, resultReply({{"subject", "x"}})}),
    [](const auto& info) { return info.param.name; });

}  // namespace
