/*
 * Walks a client through a scripted server whose single reader holds no card. The script answers
 * the reader list and the reader itself and reports every other subject as not found. Both card
 * queries must come back empty, and the recorded frames then show that the card list was never
 * requested.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "RepoClient/RepoClient.h"
#include "repostandin/Replies.h"
#include "repostandin/ScriptedReplier.h"

namespace {

using nlohmann::json;

TEST(CardWalk, NoCardInAnyReaderAsksNothingOfTheCardList) {
    ScriptedReplier server([](const std::string& request) -> std::optional<std::string> {
        const std::string subject = json::parse(request)["params"]["subject"];
        if (subject == "/readers")
            return resultReply(
                {{"subject", subject}, {"data", json::object()}, {"references", {{"readers", {"R0"}}}}});
        // An empty "card" text marks the reader as vacant, so the walk has no card path to follow.
        if (subject == "/readers/R0")
            return resultReply({{"subject", subject}, {"data", {{"name", "R0"}, {"card", ""}}}});
        return notFoundReply;
    });
    RepoClient client(static_cast<unsigned short>(server.port()), ScriptedReplier::noPublisher);
    EXPECT_TRUE(client.card_in_reader().empty());
    EXPECT_TRUE(client.get_card_data(true).empty());
    for (const auto& frame : server.received())
        EXPECT_NE(json::parse(frame)["params"]["subject"], "/cards") << frame;
}

}  // namespace
