#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "RepoClient/RepoClient.h"
#include "repostandin/ScriptedReplier.h"

namespace {

using nlohmann::json;

constexpr unsigned short noPublisher = 1;

std::string resultReply(const json& result) {
    return json{{"jsonrpc", "2.0"}, {"id", 1}, {"result", result}}.dump();
}

TEST(CardWalk, NoCardInAnyReaderAsksNothingOfTheCardList) {
    ScriptedReplier server([](const std::string& request) -> std::optional<std::string> {
        const std::string subject = json::parse(request)["params"]["subject"];
        if (subject == "/readers")
            return resultReply(
                {{"subject", subject}, {"data", json::object()}, {"references", {{"readers", {"R0"}}}}});
        if (subject == "/readers/R0")
            return resultReply({{"subject", subject}, {"data", {{"name", "R0"}, {"card", ""}}}});
        return R"({"jsonrpc":"2.0","id":1,"error":{"code":104,"message":"NotFound: "}})";
    });
    RepoClient client(static_cast<unsigned short>(server.port()), noPublisher);
    EXPECT_TRUE(client.card_in_reader().empty());
    EXPECT_TRUE(client.get_card_data(true).empty());
    for (const auto& frame : server.received())
        EXPECT_NE(json::parse(frame)["params"]["subject"], "/cards") << frame;
}

}  // namespace
