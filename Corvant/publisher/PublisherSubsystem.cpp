#include "Corvant/publisher/PublisherSubsystem.h"

#include <Poco/AutoPtr.h>
#include <Poco/Exception.h>
#include <Poco/Format.h>
#include <Poco/Util/Application.h>
#include <arpa/inet.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "Corvant/publisher/PublisherConfigurator.h"

const std::string PublisherSubsystem::PUB_CREATION = "creation";
const std::string PublisherSubsystem::PUB_UPDATE = "update";
const std::string PublisherSubsystem::PUB_REMOVAL = "removal";

namespace {
// Changes name card and account paths: they must never be announced beyond this machine.
bool isIPv4Loopback(const std::string& address) {
    in_addr parsed{};
    return inet_pton(AF_INET, address.c_str(), &parsed) == 1 && (ntohl(parsed.s_addr) >> 24) == 127;
}
}  // namespace

const char* PublisherSubsystem::name() const { return "Quillora Publisher Subsystem"; }

void PublisherSubsystem::initialize(Poco::Util::Application& app) {
    _logger = &app.logger();
    PublisherConfigurator configurator;
    configurator.configure(&app.config());
    _logger->debug(Poco::format("[%s] starts on port: %d", std::string(name()), configurator.getPort()));
    if (!isIPv4Loopback(configurator.getAddress()))
        throw Poco::InvalidArgumentException("publisher.address is not an IPv4 loopback address",
                                             configurator.getAddress());
    _socket.bind(Poco::format("tcp://%s:%d", configurator.getAddress(), configurator.getPort()));
    // Subscribers that connect at start-up would otherwise miss the first changes.
    std::this_thread::sleep_for(std::chrono::seconds(1));
}

void PublisherSubsystem::uninitialize() {
    try {
        publish("/SHUTDOWN", PUB_CREATION);
    } catch (...) {
        // Stopping goes on whatever happens to the last notice.
    }
}

std::size_t PublisherSubsystem::publish(const std::string& subject, const std::string& typeOfChange) {
    const nlohmann::json notification = {
        {"jsonrpc", "2.0"},
        {"method", "changed"},
        {"params", {{"subject", subject}, {"typeOfChange", typeOfChange}}},
    };
    const std::string text = notification.dump();
    if (_logger->trace()) _logger->trace(Poco::format("[%s] --> %s", std::string(name()), text));
    return _socket.send(text);
}

PublishFunction PublisherSubsystem::publishFunction() {
    const Poco::AutoPtr<PublisherSubsystem> keptAlive(this, true);
    return [keptAlive, this](const std::string& subject, const std::string& typeOfChange) {
        publish(subject, typeOfChange);
    };
}
