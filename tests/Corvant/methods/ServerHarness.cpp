/*
 * Builds the server's request path once for the test program and lets tests drive it with request
 * texts. A global GoogleTest environment creates the harness before the first test and destroys it
 * after the last, and get() hands out that one object. A text goes from send() through
 * handleRequest to the dispatcher; a change it publishes comes back through record() as a frame
 * and stays in the list until frames() takes it. Store, frames and log are shared between tests,
 * so a test has to call reset() before it relies on them.
 */
#include "ServerHarness.h"

#include <Poco/Logger.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <utility>

#include "Corvant/methods/handleRequest.h"

namespace {

// Null until the environment's SetUp has run, so get() may be called from a fixture or a test body
// but not from a static initialiser.
std::unique_ptr<ServerHarness> harness;

class HarnessEnvironment : public ::testing::Environment {
public:
    void SetUp() override { harness = std::make_unique<ServerHarness>(); }
    void TearDown() override { harness.reset(); }
};

// Runs during static initialisation, so the environment is registered before the tests start.
// GoogleTest takes ownership of it, which is why nothing here deletes it.
[[maybe_unused]] const auto* const environment = ::testing::AddGlobalTestEnvironment(new HarnessEnvironment);

Poco::Logger& capturedLogger(const Poco::AutoPtr<testsupport::CapturingChannel>& channel) {
    Poco::Logger& logger = Poco::Logger::get("ServerHarness");
    logger.setChannel(channel);
    // Trace is Poco's lowest priority, so the logger filters nothing out before the channel sees
    // it.
    logger.setLevel(Poco::Message::PRIO_TRACE);
    return logger;
}

}  // namespace

ServerHarness& ServerHarness::get() { return *harness; }

ServerHarness::ServerHarness() : channel(new testsupport::CapturingChannel), ldb(std::make_shared<LDB>()) {
    if (!ldb->open().ok()) throw std::runtime_error("no in-memory store");
    // Comes after the store is open. The callback keeps this, so the harness must stay at one
    // address while the dispatcher lives.
    dispatcher = std::make_unique<CommandDispatcher>(
        ldb, [this](const std::string& subject, const std::string& type) { record(subject, type); },
        capturedLogger(channel));
}

// The dispatcher goes first, while the mutex and the list its callback uses still exist.
ServerHarness::~ServerHarness() { dispatcher.reset(); }

void ServerHarness::reset() {
    const auto keys = store().listKeysStarting("");
    for (const std::string& key : *keys) store().Delete(key);
    frames();
    // Cleared last, so that anything logged during the deletes goes as well.
    log().clear();
}

std::string ServerHarness::send(const std::string& text) { return handleRequest(*dispatcher, text); }

std::vector<std::string> ServerHarness::frames() {
    const std::lock_guard<std::mutex> lock(mutex);
    // Takes the list and leaves an empty one in a single step under the lock, so no frame is lost
    // or handed out twice.
    return std::exchange(published, {});
}

void ServerHarness::record(const std::string& subject, const std::string& typeOfChange) {
    const std::lock_guard<std::mutex> lock(mutex);
    published.push_back(changedFrame(subject, typeOfChange));
}

LDB& ServerHarness::store() { return *ldb; }

std::map<std::string, std::string> ServerHarness::storeContents() {
    std::map<std::string, std::string> contents;
    const auto keys = store().listKeysStarting("");
    for (const std::string& key : *keys) store().Read(key, contents[key]);
    return contents;
}

void ServerHarness::fillStore(const std::map<std::string, std::string>& nodes) {
    // Writes past the dispatcher, so filling the store records no frames.
    for (const auto& [key, value] : nodes) store().Write(key, value);
}

testsupport::CapturingChannel& ServerHarness::log() { return *channel; }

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
