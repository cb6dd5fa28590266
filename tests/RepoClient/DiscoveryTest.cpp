/*
 * Checks how a client finds its server through the run file below HOME, and what it does when the
 * ports there belong to someone else. The table-driven cases arrange a temporary home, then ask
 * for availability, ports and a client in turn. Later tests go as far as real sockets: one sends a
 * request through a port number above 16 bits, another counts refusals while a different user
 * listens. The last one checks only how the path is put together.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "RepoClient/RepoClient.h"
#include "repostandin/ScriptedReplier.h"
#include "repostandin/TempHome.h"
#include "testing/support/OtherUserListener.h"

namespace {

// Availability and readable ports are separate answers. Anything present at the path makes the
// server available in these cases, even a directory or a file with broken syntax, while portsRead
// needs an integer port in both tables. The two port fields are compared only when portsRead is
// true, so the zeros in other rows are fillers.
struct DiscoveryCase {
    const char* name;
    std::function<void(const TempHome&)> arrange;
    bool available;
    bool portsRead;
    int requestPort;
    int publisherPort;
    friend void PrintTo(const DiscoveryCase& c, std::ostream* os) { *os << c.name; }
};

class Discovery : public ::testing::TestWithParam<DiscoveryCase> {};

TEST_P(Discovery, FindsTheServerOnlyThroughAReadableRunFile) {
    const TempHome home;
    GetParam().arrange(home);

    EXPECT_EQ(RepoClient::is_server_available(), GetParam().available);
    // Start values that no row expects, so ports that get_ports left unset would show up in the
    // comparison.
    int requestPort = -1;
    int publisherPort = -1;
    EXPECT_EQ(RepoClient::get_ports(requestPort, publisherPort), GetParam().portsRead);
    if (GetParam().portsRead) {
        EXPECT_EQ(requestPort, GetParam().requestPort);
        EXPECT_EQ(publisherPort, GetParam().publisherPort);
    }
    // Nobody listens on these ports: a client is still built, and at once.
    std::shared_ptr<RepoClient> client;
    EXPECT_NO_THROW(client = RepoClient::create());
    // create gives a null pointer exactly when the ports can't be read, so callers must test it
    // even where is_server_available said true.
    EXPECT_EQ(client != nullptr, GetParam().portsRead);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Discovery,
    ::testing::Values(
        DiscoveryCase{"homeUnset", [](const TempHome&) { unsetenv("HOME"); }, false, false, 0, 0},
        DiscoveryCase{"noRunFile", [](const TempHome&) {}, false, false, 0, 0},
        DiscoveryCase{"asTheServerWritesIt", [](const TempHome& h) { h.writeRunFile(4242, 40001, 40002); },
                      true, true, 40001, 40002},
        // Read as written; the client narrows it to 16 bits.
        DiscoveryCase{"portAbove16Bits", [](const TempHome& h) { h.writeRunFile(4242, 70000, 40002); }, true,
                      true, 70000, 40002},
        DiscoveryCase{"onlyServerTable",
                      [](const TempHome& h) {
                          h.writeRunFileText("[server]\npid = 1\nip = \"127.0.0.1\"\nport = 40001\n");
                      },
                      true, false, 0, 0},
        DiscoveryCase{"extraTablesAndTextPid",
                      [](const TempHome& h) {
                          // Only the two ports count: a pid that is text, an ip that is a number
                          // and unrelated tables must not spoil the reading.
                          h.writeRunFileText(
                              "title = \"x\"\n[server]\npid = \"x\"\nip = 7\nport = 40001\nmore = [1, 2]\n\n"
                              "[publisher]\nport = 40002\n\n[other]\nport = \"none\"\n");
                      },
                      true, true, 40001, 40002},
        DiscoveryCase{"portNotAnInteger",
                      [](const TempHome& h) {
                          // The quotes make the server port a TOML string, which isn't converted,
                          // and the valid publisher port doesn't rescue the result.
                          h.writeRunFileText("[server]\nport = \"40001\"\n[publisher]\nport = 40002\n");
                      },
                      true, false, 0, 0},
        DiscoveryCase{"syntaxError", [](const TempHome& h) { h.writeRunFileText("[server\nport = 40001\n"); },
                      true, false, 0, 0},
        // TOML is UTF-8 throughout; such a string must not even reach the TOML reader.
        DiscoveryCase{"stringNotUtf8",
                      [](const TempHome& h) {
                          h.writeRunFileText(
                              "[server]\nip = '\xff'\nport = 40001\n[publisher]\nport = 40002\n");
                      },
                      true, false, 0, 0},
        DiscoveryCase{"directoryAtThePath",
                      [](const TempHome& h) { std::filesystem::create_directories(h.runFilePath()); }, true,
                      false, 0, 0}),
    [](const auto& info) { return info.param.name; });

TEST(Discovery, ARequestPortAbove16BitsReachesTheServerOnItsLow16Bits) {
    ScriptedReplier server([](const std::string&) -> std::optional<std::string> {
        return R"({"jsonrpc":"2.0","id":1,"result":"here"})";
    });
    const TempHome home;
    // For a server on port 4464 the run file would say 70000.
    home.writeRunFile(4242, server.port() + 65536, 40002);

    const std::shared_ptr<RepoClient> client = RepoClient::create();
    ASSERT_TRUE(client);
    nlohmann::json result;
    EXPECT_TRUE(client->send_request(RepoClient::get_id(), "ping", nullptr, result));
    EXPECT_EQ(result, "here");
    // Shows that the request reached this server, and in a single frame.
    EXPECT_EQ(server.received().size(), 1u);
}

// A server killed with its run file left behind, and another user listening on both of its ports.
TEST(Discovery, ARunFileNamingAnotherUsersListenersFindsNoServerAndSendsThemNothing) {
    using testsupport::OtherUserListener;
    if (!OtherUserListener::possible()) GTEST_SKIP() << "needs root to listen as another user";
    OtherUserListener other({0, 0});
    const int requestPort = other.ports()[0];
    const int publisherPort = other.ports()[1];
    const TempHome home;
    home.writeRunFile(4242, requestPort, publisherPort);

    // Declared before the client because the callback holds a reference to it and may run as early
    // as create.
    std::vector<std::string> refusals;
    RepoClient::Limits limits;
    limits.requestTimeout = std::chrono::seconds(2);
    const auto client = RepoClient::create(limits, [&](const std::string& why) { refusals.push_back(why); });
    ASSERT_TRUE(client);
    EXPECT_TRUE(client->card_in_reader().empty());
    // A refused connection is reported like a request that ran out of time.
    EXPECT_TRUE(client->timedOut());
    CardData card;
    card.path = "/cards/c";
    std::string requestPath;
    // This call adds just one refusal to the list checked below: it ends at its first request and
    // doesn't go on to a create.
    EXPECT_FALSE(client->CreateSignatureRequest(card, "01", tavrel::CryptoMechanism{0x40}, "d", {1, 2, 3},
                                                requestPath));

    // A default Traffic stands for no traffic at all; neither the subscription nor the requests
    // may have handed the other user anything.
    EXPECT_EQ(other.stop(), OtherUserListener::Traffic{});
    // The subscription at construction, then the request channel at each request.
    const auto refusalAt = OtherUserListener::refusalAt;
    EXPECT_EQ(refusals, (std::vector<std::string>{refusalAt(publisherPort), refusalAt(requestPort),
                                                  refusalAt(requestPort)}));
}

TEST(DiscoveryPath, JoinsHomeAndTheFixedPathAsComponents) {
    const TempHome home;
    for (const char* value : {"/Users/a", "/Users/a/"}) {
        // The final 1 makes setenv replace an existing HOME; with 0 the second round would still
        // see the first value.
        setenv("HOME", value, 1);
        EXPECT_EQ(RepoClient::get_server_config_path().toString(), "/Users/a/.local/share/quillora/run.toml")
            << value;
    }
}

}  // namespace
