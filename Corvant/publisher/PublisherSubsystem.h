#pragma once

#include <Poco/Logger.h>
#include <Poco/Util/Subsystem.h>

#include <cstddef>
#include <memory>
#include <string>

#include "Corvant/connection/PublishSocket.h"
#include "Corvant/publisher/PublishFunction.h"

// Announces every change of the node store as one "changed" notification frame on a publish
// socket bound to a loopback address, to subscribers of the server's own user. Any thread may
// publish.
class PublisherSubsystem : public Poco::Util::Subsystem {
public:
    // The only values of "typeOfChange".
    static const std::string PUB_CREATION;
    static const std::string PUB_UPDATE;
    static const std::string PUB_REMOVAL;

    const char* name() const override;

    // Publishes {"jsonrpc":"2.0","method":"changed","params":{"subject":…,"typeOfChange":…}} as one
    // frame and returns its size.
    std::size_t publish(const std::string& subject, const std::string& typeOfChange);

    // Publishes through this subsystem, which it keeps alive for as long as the function lives.
    PublishFunction publishFunction();

protected:
    // Logs to the application's logger from here on. Binds to "publisher.address" (an IPv4
    // loopback address, else Poco::InvalidArgumentException) and "publisher.port" (raises
    // std::system_error when that fails), then gives subscribers a second to connect.
    void initialize(Poco::Util::Application& app) override;

    // Publishes "/SHUTDOWN" as a creation. The socket stays open: a later publish still sends. It
    // closes with the subsystem, after giving the frames sent a short while to leave.
    void uninitialize() override;

private:
    std::unique_ptr<zmqlayer::PublishSocket> _socket;
    Poco::Logger* _logger = &Poco::Logger::root();
};
