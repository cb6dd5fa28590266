#pragma once

#include <Poco/URI.h>
#include <Poco/Util/AbstractConfiguration.h>

#include <cstdint>
#include <string>

// The settings of one provider of the remote signing service. Every provider key is the prefix
// followed by a fixed suffix, so several providers can sit side by side in one configuration.
class TavrelConfigurator {
public:
    // The service address used when the provider names none.
    static const std::string defaultServiceAddress;

    TavrelConfigurator();
    explicit TavrelConfigurator(const std::string& prefix);

    // Reads the keys in member order. A value of the wrong type raises Poco::SyntaxException; the
    // members read before it keep their new values, the later ones their defaults. Integers keep
    // their low 16 bits.
    void configure(Poco::Util::AbstractConfiguration* pConfig);

    std::uint16_t publisherPort = 0;  // "publisher.port"
    std::uint16_t serverPort = 0;     // "Corvant.port"
    Poco::URI uri;
    std::uint16_t delayFirst = 3000;  // milliseconds
    std::uint16_t delayNext = 1000;   // milliseconds
    bool propagateTransactionError = false;
    bool active = true;
    std::string protocol = "default";
    std::string name = "Tavrel";
    std::string prefix;
};
