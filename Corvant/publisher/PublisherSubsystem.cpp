/*
 * Sends node changes as JSON-RPC "changed" notifications over a publish socket on a loopback
 * address. initialize sets the logger and, once port and address have passed their checks, the
 * socket; publish uses both, whether called directly or through the function that publishFunction
 * hands out. uninitialize sends a last notice under "/SHUTDOWN".
 */
#include "Corvant/publisher/PublisherSubsystem.h"

#include <Poco/AutoPtr.h>
#include <Poco/Exception.h>
#include <Poco/Format.h>
#include <Poco/Util/Application.h>

#include <chrono>
#include <limits>
#include <nlohmann/json.hpp>
#include <thread>

#include "Corvant/connection/LoopbackAddress.h"
#include "Corvant/publisher/PublisherConfigurator.h"

const std::string PublisherSubsystem::PUB_CREATION = "creation";
const std::string PublisherSubsystem::PUB_UPDATE = "update";
const std::string PublisherSubsystem::PUB_REMOVAL = "removal";

const char* PublisherSubsystem::name() const { return "Quillora Publisher Subsystem"; }

void PublisherSubsystem::initialize(Poco::Util::Application& app) {
    _logger = &app.logger();
    PublisherConfigurator configurator;
    configurator.configure(&app.config());
    _logger->debug(Poco::format("[%s] starts on port: %d", std::string(name()), configurator.getPort()));
    const int port = configurator.getPort();
    // Checked before the cast to 16 bits below, which would wrap: 65537 would turn into port 1.
    if (port < 0 || port > std::numeric_limits<std::uint16_t>::max())
        throw Poco::InvalidArgumentException("publisher.port is not a port", std::to_string(port));
    // Changes name card and account paths: they must never be announced beyond this machine.
    const auto address =
        zmqlayer::ipv4LoopbackAddress(configurator.getAddress(), static_cast<std::uint16_t>(port));
    // Raised before the socket is made, so a refused address is never bound.
    if (!address)
        throw Poco::InvalidArgumentException("publisher.address is not an IPv4 loopback address",
                                             configurator.getAddress());
    _socket = std::make_unique<zmqlayer::PublishSocket>(*address, *_logger);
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
    // For "/a" and "update" this is
    // {"jsonrpc":"2.0","method":"changed","params":{"subject":"/a","typeOfChange":"update"}}. dump
    // raises when a string is not valid UTF-8, and then nothing is sent.
    const std::string text = notification.dump();
    if (_logger->trace()) _logger->trace(Poco::format("[%s] --> %s", std::string(name()), text));
    // Before the socket is bound no subscriber can have joined.
    return _socket ? _socket->send(text) : text.size();
}

PublishFunction PublisherSubsystem::publishFunction() {
    // The second argument makes the pointer take a reference of its own, so the returned function
    // and its copies keep this subsystem alive even after the other holders have let go of it.
    const Poco::AutoPtr<PublisherSubsystem> keptAlive(this, true);
    return [keptAlive, this](const std::string& subject, const std::string& typeOfChange) {
        publish(subject, typeOfChange);
    };
}
