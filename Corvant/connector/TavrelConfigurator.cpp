/*
 * Fills the settings members from the application's configuration. The two port keys are fixed, so
 * all providers read the same ones; every other key starts with the prefix given to the
 * constructor.
 */
#include "Corvant/connector/TavrelConfigurator.h"

#include <Poco/Exception.h>

const std::string TavrelConfigurator::defaultServiceAddress = "https://tavrel.invalid/";

TavrelConfigurator::TavrelConfigurator() = default;

TavrelConfigurator::TavrelConfigurator(const std::string& prefix) : prefix(prefix) {}

void TavrelConfigurator::configure(Poco::Util::AbstractConfiguration* pConfig) {
    if (pConfig == nullptr) throw Poco::NullPointerException("pConfig");
    // The cast wraps instead of failing: 70000 becomes 4464 and -1 becomes 65535.
    const auto low16 = [](int value) { return static_cast<std::uint16_t>(value); };
    const auto& config = *pConfig;

    publisherPort = low16(config.getInt("publisher.port", 9924));
    serverPort = low16(config.getInt("Corvant.port", 0));
    // Poco::URI parses the text here, so a malformed address throws and leaves the members below
    // unread.
    uri = Poco::URI(config.getString(prefix + ".uri", defaultServiceAddress));
    propagateTransactionError = config.getBool(prefix + ".connector.propagateTransactionError", false);
    delayFirst = low16(config.getInt(prefix + ".transaction.delay.first", 3000));
    delayNext = low16(config.getInt(prefix + ".transaction.delay.next", 1000));
    name = config.getString(prefix + ".name", "Tavrel");
    protocol = config.getString(prefix + ".protocol", "default");
    active = config.getBool(prefix + ".active", true);
}
