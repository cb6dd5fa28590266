/*
 * Checks what CreateSignatureRequest stores on the shared server: the exact data of the node, and
 * the number that ends its path. The companion reads each node back and removes it, because later
 * tests use the same server.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <regex>
#include <string>

#include "RepoClient/RepoClient.h"
#include "SharedServer.h"
#include "companion/Companion.h"
#include "companion/SeededNodes.h"

namespace {

using nlohmann::json;

CardData cardAt(const std::string& path) {
    CardData card;
    card.path = path;
    return card;
}

class SignatureRequestData : public ::testing::Test {
protected:
    void SetUp() override {
        client = RepoClient::create();
        ASSERT_TRUE(client);
    }

    testsupport::RepositoryServer& server = sharedServer();  // first: the companion needs it
    Companion companion;
    std::shared_ptr<RepoClient> client;
};

TEST_F(SignatureRequestData, IsExactlyWhatTheServerStores) {
    RepoClient::Bytes input(1000);
    // The cast wraps at 256, so 1000 bytes cover every byte value.
    for (std::size_t i = 0; i < input.size(); ++i) input[i] = static_cast<std::uint8_t>(i);
    CardData card = cardAt("/cards/c1");
    std::string path;
    ASSERT_TRUE(client->CreateSignatureRequest(card, "01ff", tavrel::CryptoMechanism{0x40},
                                               RepoClient::get_calling_process_name(), input, path));

    EXPECT_TRUE(std::regex_match(path, std::regex("^/cards/c1/signatures/[0-9]+$"))) << path;
    const auto node = companion.read(path);
    // Removed before the ASSERT below, which would return early and leave the node on the server.
    companion.remove(path);
    ASSERT_TRUE(node);
    const std::string exe = json(std::filesystem::read_symlink("/proc/self/exe").string()).dump();
    // Text can be compared because nlohmann::json keeps members sorted by key by default;
    // mechanism 0x40 shows up as 64.
    const std::string expected = R"({"algorithm":64,"description":"get_calling_process_name","inputData":")" +
                                 RepoClient::toBase64(input) + R"(","keyId":"01ff","processExeName":)" + exe +
                                 R"(,"processId":0,"processName":)" + exe + R"(,"state":"new"})";
    EXPECT_EQ((*node)["data"].dump(), expected);
}

TEST_F(SignatureRequestData, TakesTheNextTimestampWhenANodeHoldsTheFirst) {
    SeededNodes nodes(companion);
    nodes.add("/cards/c1/signatures/1000", {{"state", "done"}});
    auto next = std::make_shared<int>(1000);
    // The first try yields 1000, which is taken, and the second 1001. The counter sits behind a
    // shared_ptr so that copies of the function share it.
    client->setTimestampSource([next] { return std::to_string((*next)++); });
    CardData card = cardAt("/cards/c1");
    std::string path;
    ASSERT_TRUE(client->CreateSignatureRequest(card, "01ff", tavrel::CryptoMechanism{0x40}, "d", {1}, path));
    EXPECT_EQ(path, "/cards/c1/signatures/1001");
    EXPECT_EQ(companion.read("/cards/c1/signatures/1000").value()["data"], json({{"state", "done"}}));
    EXPECT_EQ(companion.read(path).value()["data"]["state"], "new");
    companion.remove(path);
}

}  // namespace
