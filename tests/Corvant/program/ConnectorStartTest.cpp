/*
 * Starts the real server as a child process under different connector settings and checks what
 * start-up leaves behind: provider nodes, error output, log order and exit status. The
 * parameterised cases wait for the run file, read the nodes over the request socket and then shut
 * the server down by request. One further test makes a connector fail and follows the order in
 * which the subsystems started before it stop. The last reads the reader node a new store gets.
 * Requests come after the wait for the run file, which also has to exist before the request port
 * is used.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "Protocol/zmq/RequestClient.h"
#include "testing/corvant/ServerProcess.h"
#include "testing/support/changedFrame.h"

namespace programtest {
namespace {

using testsupport::ServerProcess;

struct ProviderCase {
    const char* name;
    std::vector<std::string> lines;  // besides the standard ones
    // Compared as a vector, so the order in which the server lists the names counts too.
    std::vector<std::string> providers;
    std::string standardError;  // a line the server writes there, or nothing
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ProviderCase; without it a failing case would be shown as raw bytes.
void PrintTo(const ProviderCase& c, std::ostream* os) { *os << c.name; }

class ConnectorStart : public ::testing::TestWithParam<ProviderCase> {};

// The names below "/providers"; none when the node does not exist.
std::vector<std::string> providerNames(zmqlayer::RequestClient& client) {
    const auto reply =
        client.request(R"({"id":1,"jsonrpc":"2.0","method":"read","params":{"subject":"/providers"}})");
    // The failure is recorded here because the empty list alone would not show it: the case
    // "only_commas" expects an empty list and would pass without any reply.
    if (!reply) {
        ADD_FAILURE() << "no reply to the read";
        return {};
    }
    // An error reply has no "result" member, so the default null stands in for it and a missing
    // node gives an empty list instead of an exception.
    const auto result = nlohmann::json::parse(*reply).value("result", nlohmann::json());
    if (result.is_null()) return {};
    return result["references"].value("providers", std::vector<std::string>{});
}

TEST_P(ConnectorStart, EachConnectorHasItsProviderNodeBeforeTheRunFileAppears) {
    const ProviderCase& c = GetParam();
    ServerProcess server;
    // The standard configuration names no provider; each case brings its own list, or none.
    auto lines =
        ServerProcess::without(ServerProcess::standardProperties(server.directory()), "repository.quilloras");
    lines.insert(lines.end(), c.lines.begin(), c.lines.end());
    server.configure(lines);
    server.start();
    ASSERT_TRUE(server.waitForFile(server.runFile())) << server.standardError();

    zmqlayer::RequestClient client(server.requestPort(), std::chrono::seconds(10));
    // One read with no retry: a provider node made after the run file appeared would be missed and
    // fail the case.
    EXPECT_EQ(providerNames(client), c.providers);
    if (!c.standardError.empty()) {
        EXPECT_NE(server.standardError().find(c.standardError), std::string::npos) << server.standardError();
    }

    EXPECT_EQ(client.request(R"({"id":2,"jsonrpc":"2.0","method":"shutdown"})"),
              R"({"id":2,"jsonrpc":"2.0","result":["OK"]})");
    const auto status = server.waitForExit();
    ASSERT_TRUE(status);
    // The exit status means something only for a process that ended by itself, so WIFEXITED is
    // tested first; death by a signal fails too.
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "wait status " << *status;
}

// With no list configured, one provider "Tavrel" is expected, even when its service cannot be
// reached. A connector that is inactive or has another protocol adds no node and leaves its
// neighbour alone. In the last case connector a takes the name "Same", so b is turned away with a
// line on standard error and one node remains.
INSTANTIATE_TEST_SUITE_P(
    Providers, ConnectorStart,
    ::testing::Values(
        ProviderCase{"absent", {}, {"Tavrel"}, ""},
        ProviderCase{"service_on_a_closed_port", {"tavrel.uri = http://127.0.0.1:1/"}, {"Tavrel"}, ""},
        ProviderCase{"two", {"repository.quilloras = a, b", "a.name = A", "b.name = B"}, {"A", "B"}, ""},
        ProviderCase{"second_inactive",
                     {"repository.quilloras = a,b", "a.name = A", "b.name = B", "b.active = false"},
                     {"A"},
                     ""},
        ProviderCase{"second_of_another_protocol",
                     {"repository.quilloras = a,b", "a.name = A", "b.name = B", "b.protocol = x"},
                     {"A"},
                     ""},
        ProviderCase{"only_commas", {"repository.quilloras = ,"}, {}, ""},
        ProviderCase{"same_name_twice",
                     {"repository.quilloras = a,b", "a.name = Same", "b.name = Same"},
                     {"Same"},
                     "[Corvant] repository name Same already used, connector b not added"}),
    [](const ::testing::TestParamInfo<ProviderCase>& info) { return std::string(info.param.name); });

TEST(ConnectorStart, OneThatCannotStartEndsStartUpOnceTheStartedSubsystemsHaveStoppedInReverse) {
    ServerProcess server;
    // Nothing creates this file, so the connector cannot load it. Its path also serves as the text
    // to look for on standard error.
    const std::string missing = (server.directory() / "missing-ca.pem").string();
    auto lines =
        ServerProcess::without(ServerProcess::standardProperties(server.directory()), "repository.quilloras");
    lines.push_back("openSSL.client.caConfig = " + missing);
    server.configure(lines);
    server.start();

    const auto status = server.waitForExit();
    ASSERT_TRUE(status) << server.report();
    ASSERT_TRUE(WIFEXITED(*status)) << "wait status " << *status << "\n" << server.report();
    EXPECT_EQ(WEXITSTATUS(*status), 70) << server.report();
    EXPECT_NE(server.standardError().find(missing), std::string::npos) << server.standardError();
    // Clients take the run file as the sign of a ready server, so a failed start must not leave
    // one.
    EXPECT_FALSE(std::filesystem::exists(server.runFile()));

    // The card manager had started before the connector failed: its receive loop ends before the
    // publisher sends its last notice, and the store closes after that.
    const std::string log = server.log();
    const std::size_t managerStopped =
        log.find("[Quillora Virtual Card Manager] communication activity stopped.");
    const std::size_t lastNotice =
        log.find("[Quillora Publisher Subsystem] --> " + testsupport::changedFrame("/SHUTDOWN", "creation"));
    const std::size_t storeStops = log.find("Uninitializing subsystem: Quillora LevelDB Subsystem");
    // Each position must be found before the comparisons: npos is the largest size_t, so a missing
    // "Uninitializing" line would otherwise count as coming last and pass.
    ASSERT_NE(managerStopped, std::string::npos) << log;
    ASSERT_NE(lastNotice, std::string::npos) << log;
    ASSERT_NE(storeStops, std::string::npos) << log;
    EXPECT_LT(managerStopped, lastNotice) << log;
    EXPECT_LT(lastNotice, storeStops) << log;
}

TEST(CardManagerStart, AnEmptyStoreGetsAnEmptyReadersNodeWithOneReader) {
    ServerProcess server;
    server.start();
    ASSERT_TRUE(server.waitForFile(server.runFile())) << server.standardError();
    zmqlayer::RequestClient client(server.requestPort(), std::chrono::seconds(10));

    EXPECT_EQ(client.request(R"({"id":1,"jsonrpc":"2.0","method":"read","params":{"subject":"/readers"}})"),
              R"({"id":1,"jsonrpc":"2.0","result":{"data":{},"references":{"readers":)"
              R"(["Halvenor Quillora Virtual Reader 0"]},"subject":"/readers"}})");
    const auto reader = client.request(
        R"({"id":2,"jsonrpc":"2.0","method":"read","params":{"subject":"/readers/Halvenor Quillora Virtual Reader 0"}})");
    ASSERT_TRUE(reader);
    // Compared as parsed JSON, so spacing and member order do not matter, but an extra member such
    // as "card" would fail: the new reader holds none.
    EXPECT_EQ(nlohmann::json::parse(*reader)["result"]["data"],
              nlohmann::json::parse(R"({"name":"Halvenor Quillora Virtual Reader 0"})"));
}

}  // namespace
}  // namespace programtest
