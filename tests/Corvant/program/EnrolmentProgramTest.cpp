/*
 * Runs the server against a fake signing service on the loopback address and drives it as a client
 * would, through the companion tool as a child process or a Companion in this one. The tests then
 * compare three views: the nodes the server shows, the requests the fake recorded and the server's
 * log. ConnectedServer points HOME at the server's own directory, which is how a Companion finds
 * it, so a Companion is made while that object lives. The fake is declared first and so outlives
 * the server that calls it.
 */
#include <Poco/Net/ServerSocket.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "FakeSigningService.h"
#include "companion/Companion.h"
#include "testing/corvant/ChildProcess.h"
#include "testing/corvant/ServerProcess.h"
#include "testing/support/within.h"

namespace programtest {
namespace {

using nlohmann::json;
using testsupport::readFile;
using testsupport::ServerProcess;
using namespace std::chrono_literals;

const std::string accountId = "ab12cd34ef";
const std::string token = "ott-5c4b3a2910";
// A pattern for the requests about this account's exchanges; it repeats accountId, so the two must
// change together. The tests count POST for exchanges begun, GET for polls and DELETE for
// removals.
const std::string accountPaths = "/Quillora/accounts/ab12cd34ef/account-data-transactions.*";
constexpr auto hangBound = 30s;

// The server with one connector whose service is at `serviceUri`, reachable by a companion whose
// HOME is the server's, with short pauses between polls.
class ConnectedServer {
public:
    explicit ConnectedServer(const std::string& serviceUri) {
        for (const char* name :
             {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "no_proxy"})
            ::unsetenv(name);
        // Both settings are taken out before lines are added. The lock file location gets a new
        // value below; the connector list stays absent, which leaves the default connector that
        // the "tavrel." lines configure.
        auto lines = ServerProcess::without(
            ServerProcess::without(ServerProcess::standardProperties(server.directory()),
                                   "repository.quilloras"),
            "application.lockFileLocation");
        lines.push_back("application.lockFileLocation = " + runDirectory().string());
        lines.push_back("tavrel.uri = " + serviceUri);
        lines.push_back("tavrel.transaction.delay.first = 50");
        lines.push_back("tavrel.transaction.delay.next = 50");
        server.configure(lines);
        server.start();
        // The run file is awaited in the directory set above, where a companion with this HOME
        // looks. A constructor cannot use ASSERT_TRUE, so the result is kept for the test to
        // assert.
        started = server.waitForFile(runDirectory() / "run.toml");
        // Copied into a string before setenv, which may invalidate the pointer from getenv. An
        // empty optional records that HOME was unset, so that the destructor can unset it again
        // and not leave it empty.
        previousHome = std::getenv("HOME") ? std::optional<std::string>(std::getenv("HOME")) : std::nullopt;
        ::setenv("HOME", home().c_str(), 1);
    }
    ~ConnectedServer() {
        if (previousHome)
            ::setenv("HOME", previousHome->c_str(), 1);
        else
            ::unsetenv("HOME");
    }

    std::filesystem::path home() const { return server.directory() / "home"; }
    std::filesystem::path runDirectory() const { return home() / ".local" / "share" / "quillora"; }

    ServerProcess server;
    bool started = false;

private:
    std::optional<std::string> previousHome;
};

struct ToolRun {
    // Empty when the tool did not end in time or was ended by a signal.
    std::optional<int> exitCode;
    std::string output;
};

// Runs the companion tool with this HOME and waits, bounded, for it to end.
ToolRun runTool(const std::vector<std::string>& arguments, const std::filesystem::path& home,
                const std::filesystem::path& directory) {
    // Both output files have fixed names, so a second run in the same directory uses them again;
    // the text is read into the result before this function returns.
    testsupport::ChildProcess tool(COMPANION_TOOL, arguments, {"HOME=" + home.string()},
                                   directory / "tool-out.txt", directory / "tool-err.txt");
    const std::optional<int> status = tool.waitForExit(hangBound);
    ToolRun run;
    if (status && WIFEXITED(*status)) run.exitCode = WEXITSTATUS(*status);
    run.output = readFile(directory / "tool-out.txt");
    return run;
}

// The fake knowing the account, its one-time token, and the states its transactions report.
void prepare(fake::FakeSigningService& fake, std::vector<int> pollStates) {
    fake::FakeAccount account;
    account.id = accountId;
    account.keys.push_back(fake::FakeKey{"", std::make_shared<fake::RsaKey>(2048)});
    // The states the polls report, in order. With {0, 4} the enrolment ends "done", while with {0}
    // it is still being polled at the second request.
    account.pollStates = std::move(pollStates);
    fake.model().addAccount(account);
    fake.model().addOneTimeToken(accountId, token);
}

TEST(EnrolmentProgram, CompanionToolEnrolsAnAccountThroughTheServer) {
    fake::FakeSigningService fake;
    prepare(fake, {0, 4});
    ConnectedServer connected("http://127.0.0.1:" + std::to_string(fake.port()) + "/");
    ASSERT_TRUE(connected.started) << connected.server.report();

    const ToolRun run = runTool(
        {"enroll", "--card", "c1", "--provider", "/providers/Tavrel", "--account", accountId, "--ott", token},
        connected.home(), connected.server.directory());

    ASSERT_TRUE(run.exitCode.has_value()) << "the tool did not end";
    EXPECT_EQ(*run.exitCode, 0) << run.output;
    EXPECT_EQ(run.output, "{\"card\":\"/cards/c1\",\"state\":\"done\"}\n");
    // A finished exchange is removed from the service, once.
    EXPECT_EQ(fake.model().requests("DELETE", accountPaths).size(), 1u);

    // The card's account check, which its creation started, may still be under way, and clears the
    // card's status until it ends.
    Companion companion;
    // Declared outside the lambda so that the last card read is there for the failure message and
    // the checks after the wait.
    std::optional<json> card;
    EXPECT_TRUE(testsupport::within(hangBound, [&] {
        card = companion.read("/cards/c1");
        // While the status is cleared, value() gives null, which does not equal "synchronized", so
        // the wait goes on.
        return card && (*card)["data"].value("syncStatus", json()) == "synchronized";
    })) << (card ? card->dump() : "no card");
    ASSERT_TRUE(card.has_value());
    // The serial number is "0201" followed by the account id in capitals: "ab12cd34ef" gives
    // "0201AB12CD34EF".
    EXPECT_EQ((*card)["data"]["serialNumber"], "0201AB12CD34EF");
    const auto reader = companion.read("/readers/Halvenor Quillora Virtual Reader 0");
    ASSERT_TRUE(reader.has_value());
    EXPECT_EQ((*reader)["data"]["card"], "/cards/c1");
    // The server logs at trace level, yet the token appears nowhere.
    EXPECT_EQ(connected.server.log().find(token), std::string::npos);

    // A refused token ends the transaction "error", which the tool prints and exits 1 on.
    const ToolRun refused = runTool({"enroll", "--card", "c2", "--provider", "/providers/Tavrel", "--account",
                                     accountId, "--ott", "spent", "--tx-parent", "/enrolments"},
                                    connected.home(), connected.server.directory());
    ASSERT_TRUE(refused.exitCode.has_value()) << "the tool did not end";
    EXPECT_EQ(*refused.exitCode, 1);
    EXPECT_EQ(refused.output,
              "{\"card\":\"/cards/c2\",\"error\":{\"code\":5,\"description\":\"[1] [401] Unauthorized\"},"
              "\"state\":\"error\"}\n");
    // The count runs over both enrolments: one POST from the first and one from the refused, which
    // shows that the refusal came from the service.
    EXPECT_EQ(fake.model().requests("POST", accountPaths).size(), 2u);
}

TEST(EnrolmentProgram, UnreachableServiceStillLetsTheServerStartAndShowsWhy) {
    // Port 0 lets the system choose a free port. It is read before the socket closes, and
    // afterwards nothing listens there, so connections are refused.
    Poco::Net::ServerSocket socket(Poco::Net::SocketAddress("127.0.0.1", 0));
    const std::string address = "http://127.0.0.1:" + std::to_string(socket.address().port()) + "/";
    socket.close();
    ConnectedServer connected(address);
    ASSERT_TRUE(connected.started) << connected.server.report();

    // The provider node is refreshed before the run file is written.
    Companion companion;
    const auto provider = companion.read("/providers/Tavrel");
    ASSERT_TRUE(provider.has_value());
    // The whole object is compared, so an extra member fails too. EF BF BD is U+FFFD, the
    // replacement character, in UTF-8. The literal is split before "czenie" because c is a
    // hexadecimal digit and would be drawn into the escape.
    EXPECT_EQ((*provider)["data"], (json{{"address", address},
                                         {"syncError",
                                          {{"code", -1},
                                           {"description",
                                            "[1] NetException Po\xEF\xBF\xBD\xEF\xBF\xBD"
                                            "czenie odrzucone"}}},
                                         {"syncStatus", "sync_error"}}));
}

TEST(EnrolmentProgram, AClientAsksForAProviderRefresh) {
    fake::FakeSigningService fake;
    ConnectedServer connected("http://127.0.0.1:" + std::to_string(fake.port()) + "/");
    ASSERT_TRUE(connected.started) << connected.server.report();
    // Start-up has already made one request of each kind, so the counts after the refresh are
    // measured from one.
    ASSERT_EQ(fake.model().requests("GET", "/Quillora/").size(), 1u);
    ASSERT_EQ(fake.model().requests("GET", "/Quillora/tua/ca-certificates").size(), 1u);

    Companion companion;
    ASSERT_TRUE(companion.patch("/providers/Tavrel", {{"syncStatusCheckRequired", true}, {"foo", 1}}));
    // An update that still carries the flag is passed over; the one awaited shows that the server
    // has dealt with the request and taken the flag away.
    const auto refreshed = companion.waitFor(
        std::regex("/providers/Tavrel"), "update",
        [](const json& data) { return !data.contains("syncStatusCheckRequired"); }, hangBound);

    ASSERT_TRUE(refreshed.has_value());
    EXPECT_EQ(refreshed->value("syncStatus", ""), "synchronized");
    // The refresh replaces the node's data, so the member the client added is gone.
    EXPECT_FALSE(refreshed->contains("foo"));
    EXPECT_EQ(fake.model().requests("GET", "/Quillora/").size(), 2u);
    EXPECT_EQ(fake.model().requests("GET", "/Quillora/tua/ca-certificates").size(), 1u)
        << "the revision did not move on";
}

TEST(EnrolmentProgram, StopWhilePollingEndsTheExchangeWithoutRemovingIt) {
    fake::FakeSigningService fake;
    prepare(fake, {0});
    ConnectedServer connected("http://127.0.0.1:" + std::to_string(fake.port()) + "/");
    ASSERT_TRUE(connected.started) << connected.server.report();
    {
        // The companion is closed at the end of this block, before the server is told to stop.
        Companion companion;
        ASSERT_TRUE(companion.create("/cards/c1", {{"accountData", {{"accountId", accountId}}},
                                                   {"provider", "/providers/Tavrel"},
                                                   {"syncStatus", "out_of_sync"}}));
        // The transaction is created directly because the tool would wait for an end that does not
        // come here. The card it names is made first.
        ASSERT_TRUE(companion.create("/cards/c1/data_transactions/1",
                                     {{"authorization", token}, {"card", "/cards/c1"}, {"state", "new"}}));
    }
    // A second poll shows that the exchange is in its polling loop, so the signal arrives in the
    // middle of it.
    ASSERT_TRUE(fake.model().waitForRequests("GET", accountPaths, 2, hangBound));

    connected.server.signal(SIGTERM);
    const auto status = connected.server.waitForExit();
    ASSERT_TRUE(status.has_value()) << "the server did not stop";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
    EXPECT_NE(connected.server.log().find(
                  "[Quillora Tavrel Connector Subsystem] processDataTransaction, exception: "
                  "[Quillora Tavrel Connector Subsystem] shutdown."),
              std::string::npos);
    // Unlike the finished enrolment, which sends one DELETE, an interrupted one leaves its
    // exchange at the service.
    EXPECT_TRUE(fake.model().requests("DELETE", accountPaths).empty());
}

}  // namespace
}  // namespace programtest
