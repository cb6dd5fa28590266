#include "ServerHarness.h"

#include <gtest/gtest.h>

#include <chrono>

#include "Corvant/methods/handleRequest.h"
#include "Corvant/store/LevelDBSubsystem.h"
#include "testing/support/freeLoopbackPort.h"

namespace {

using namespace std::chrono_literals;

// Generous: only a hang is caught by it.
constexpr auto frameWait = 10s;

// The store first, then the publisher: the order the server adds them in.
PublisherSubsystem& addSubsystems(testsupport::TestApplication& app) {
    app.add<LevelDBSubsystem>();
    return app.add<PublisherSubsystem>();
}

std::unique_ptr<ServerHarness> harness;

class HarnessEnvironment : public ::testing::Environment {
public:
    void SetUp() override { harness = std::make_unique<ServerHarness>(); }
    void TearDown() override { harness.reset(); }
};

[[maybe_unused]] const auto* const environment = ::testing::AddGlobalTestEnvironment(new HarnessEnvironment);

}  // namespace

ServerHarness& ServerHarness::get() { return *harness; }

ServerHarness::ServerHarness() : publisher(addSubsystems(app)) {
    const int port = testsupport::freeLoopbackPort();
    app.config().setInt("publisher.port", port);
    app.start();
    dispatcher = std::make_unique<CommandDispatcher>();
    subscriber =
        std::make_unique<testsupport::PublisherSubscription>("tcp://127.0.0.1:" + std::to_string(port));
    if (!subscriber->join(publisher, frameWait))
        throw std::runtime_error("the subscription never joined the publisher");
}

ServerHarness::~ServerHarness() {
    dispatcher.reset();
    subscriber.reset();
}

void ServerHarness::reset() {
    const auto keys = store().listKeysStarting("");
    for (const std::string& key : *keys) store().Delete(key);
    frames();
    log().clear();
}

std::string ServerHarness::send(const std::string& text) { return handleRequest(*dispatcher, text); }

std::vector<std::string> ServerHarness::frames() {
    auto frames = subscriber->upToNow(publisher, frameWait);
    if (!frames) throw std::runtime_error("the publisher's frames stopped");
    return *frames;
}

LDB& ServerHarness::store() { return *ICommandProcessor::getLDB(); }

std::map<std::string, std::string> ServerHarness::storeContents() {
    std::map<std::string, std::string> contents;
    const auto keys = store().listKeysStarting("");
    for (const std::string& key : *keys) store().Read(key, contents[key]);
    return contents;
}

void ServerHarness::fillStore(const std::map<std::string, std::string>& nodes) {
    for (const auto& [key, value] : nodes) store().Write(key, value);
}

testsupport::CapturingChannel& ServerHarness::log() { return app.log(); }

std::string call(const std::string& method, const std::string& params, int id) {
    return R"({"id":)" + std::to_string(id) + R"(,"jsonrpc":"2.0","method":")" + method + R"(","params":)" +
           params + "}";
}

std::string result(const std::string& result, int id) {
    return R"({"id":)" + std::to_string(id) + R"(,"jsonrpc":"2.0","result":)" + result + "}";
}

std::string failure(const std::string& error, int id) {
    return R"({"error":)" + error + R"(,"id":)" + std::to_string(id) + R"(,"jsonrpc":"2.0"})";
}
