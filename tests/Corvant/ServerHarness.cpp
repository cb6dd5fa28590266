/*
 * Runs the server's store and publisher inside the test program, with a subscriber connected to
 * the publisher over loopback. One harness serves all the tests: a global environment makes it
 * before the first and destroys it after the last. Requests go straight to the dispatcher through
 * handleRequest, while published changes come back through the subscriber, which frames() drains
 * up to a mark. The free functions at the end build JSON texts with their keys in alphabetical
 * order; frames() compares such texts as plain strings, so their spelling has to match the
 * publisher's exactly.
 */
#include "ServerHarness.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "Corvant/handleRequest.h"
#include "Corvant/subsystem/LevelDBSubsystem.h"

namespace {

using namespace std::chrono_literals;
using Status = zmqlayer::SubscribeSocket::Received::Status;

// Generous: only a hang is caught by it.
constexpr auto frameWait = 10s;
const std::string endMark = "/end-of-frames";

int freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // Port 0, left by the zeroed address, makes the kernel choose a port, which getsockname then
    // reads back.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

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

// Registered during static initialisation, so before main runs the tests; GoogleTest owns and
// deletes the environment.
[[maybe_unused]] const auto* const environment = ::testing::AddGlobalTestEnvironment(new HarnessEnvironment);

}  // namespace

// Valid only between the environment's SetUp and TearDown; outside them the pointer is null.
ServerHarness& ServerHarness::get() { return *harness; }

ServerHarness::ServerHarness() : publisher(addSubsystems(app)) {
    const int port = freePort();
    // Set before start(), and the subscriber below connects to the same number.
    app.config().setInt("publisher.port", port);
    app.start();
    dispatcher = std::make_unique<CommandDispatcher>();
    subscriber = std::make_unique<zmqlayer::SubscribeSocket>("tcp://127.0.0.1:" + std::to_string(port));
    // A new subscription misses what is published before it has joined: probe until a frame comes.
    const auto deadline = std::chrono::steady_clock::now() + frameWait;
    bool joined = false;
    while (!joined && std::chrono::steady_clock::now() < deadline) {
        publisher.publish("/probe", PublisherSubsystem::PUB_CREATION);
        joined = subscriber->receive(20ms).status == Status::Frame;
    }
    if (!joined) throw std::runtime_error("the subscription never joined the publisher");
    // Drops the probes still under way, so that the first test does not begin with them.
    frames();
}

// Ends both by hand, so they are gone before any other member is destroyed, whatever the order of
// declaration.
ServerHarness::~ServerHarness() {
    dispatcher.reset();
    subscriber.reset();
}

void ServerHarness::reset() {
    const auto keys = store().listKeysStarting("");
    for (const std::string& key : *keys) store().Delete(key);
    // Drained after the deletions, so that frames they may cause are dropped along with older
    // ones.
    frames();
    log().clear();
}

std::string ServerHarness::send(const std::string& text) { return handleRequest(*dispatcher, text); }

std::vector<std::string> ServerHarness::frames() {
    // Frames of one publisher arrive in order: everything before the mark was published earlier.
    publisher.publish(endMark, PublisherSubsystem::PUB_CREATION);
    const std::string mark = changed(endMark, PublisherSubsystem::PUB_CREATION);
    const std::string probe = changed("/probe", PublisherSubsystem::PUB_CREATION);
    std::vector<std::string> received;
    for (;;) {
        // The bound applies to each frame anew, not to the whole drain.
        auto next = subscriber->receive(frameWait);
        if (next.status != Status::Frame) throw std::runtime_error("the publisher's frames stopped");
        if (next.frame == mark) return received;
        // Several probes may have been sent before the first one arrived, so late ones can turn up
        // here.
        if (next.frame != probe) received.push_back(std::move(next.frame));
    }
}

LDB& ServerHarness::store() { return *ICommandProcessor::getLDB(); }

std::map<std::string, std::string> ServerHarness::storeContents() {
    std::map<std::string, std::string> contents;
    const auto keys = store().listKeysStarting("");
    // contents[key] makes the entry before Read runs, so a listed key appears whatever Read
    // reports.
    for (const std::string& key : *keys) store().Read(key, contents[key]);
    return contents;
}

void ServerHarness::fillStore(const std::map<std::string, std::string>& nodes) {
    for (const auto& [key, value] : nodes) store().Write(key, value);
}

testsupport::CapturingChannel& ServerHarness::log() { return app.log(); }

// The subject goes in unescaped, so it must hold no quote or backslash.
std::string changed(const std::string& subject, const std::string& typeOfChange) {
    return R"({"jsonrpc":"2.0","method":"changed","params":{"subject":")" + subject +
           R"(","typeOfChange":")" + typeOfChange + R"("}})";
}

// The params are raw JSON: call("m", "{}", 1) gives
// {"id":1,"jsonrpc":"2.0","method":"m","params":{}}.
std::string call(const std::string& method, const std::string& params, int id) {
    return R"({"id":)" + std::to_string(id) + R"(,"jsonrpc":"2.0","method":")" + method + R"(","params":)" +
           params + "}";
}

// The result is raw JSON too, so a string needs quotes of its own.
std::string result(const std::string& result, int id) {
    return R"({"id":)" + std::to_string(id) + R"(,"jsonrpc":"2.0","result":)" + result + "}";
}

std::string failure(const std::string& error, int id) {
    return R"({"error":)" + error + R"(,"id":)" + std::to_string(id) + R"(,"jsonrpc":"2.0"})";
}
