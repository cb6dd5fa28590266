#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>

#include "Protocol/zmq/RequestClient.h"
#include "Subscription.h"
#include "testing/corvant/ServerProcess.h"

namespace programtest {
namespace {

using testsupport::readFile;
using testsupport::ServerProcess;

const std::string shutdownNotice =
    R"({"jsonrpc":"2.0","method":"changed","params":{"subject":"/SHUTDOWN","typeOfChange":"creation"}})";

class ServerStop : public ::testing::TestWithParam<bool> {};

TEST_P(ServerStop, StopsInOrderAndAnnouncesItLast) {
    const bool byRequest = GetParam();
    ServerProcess server;
    server.start();
    ASSERT_TRUE(server.waitForFile(server.runFile())) << server.report();
    zmqlayer::RequestClient client(server.requestPort(), std::chrono::seconds(10));
    Subscription subscription("tcp://127.0.0.1:" + std::to_string(server.publisherPort()));
    ASSERT_TRUE(subscription.join(client));

    if (byRequest)
        EXPECT_EQ(client.request(R"({"id":1,"jsonrpc":"2.0","method":"shutdown"})"),
                  R"({"id":1,"jsonrpc":"2.0","result":["OK"]})");
    else
        server.signal(SIGTERM);

    const auto status = server.waitForExit();
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "wait status " << *status;
    EXPECT_FALSE(std::filesystem::exists(server.runFile()));
    const auto frames = subscription.drain();
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.back(), shutdownNotice);
}

INSTANTIATE_TEST_SUITE_P(Ways, ServerStop, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "ShutdownRequest" : "TerminationSignal");
                         });

}  // namespace
}  // namespace programtest
