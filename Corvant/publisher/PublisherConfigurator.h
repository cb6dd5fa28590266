#pragma once

#include <Poco/Util/AbstractConfiguration.h>

#include <string>

// The publisher's settings: the address and port the change notifications are published on.
class PublisherConfigurator {
public:
    // Reads "publisher.address" (default "127.0.0.1") and "publisher.port" (default 9924).
    // Raises Poco::NullPointerException for a null configuration.
    void configure(const Poco::Util::AbstractConfiguration* pConfig);

    const std::string& getAddress() const;
    int getPort() const;

private:
    std::string _address = "127.0.0.1";
    int _port = 9924;
};
