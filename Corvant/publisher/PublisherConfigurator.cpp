/*
 * Copies both settings out of the configuration; before configure runs the getters answer the same
 * defaults, and the port's range is left to the caller to check.
 */
#include "Corvant/publisher/PublisherConfigurator.h"

#include <Poco/Bugcheck.h>

void PublisherConfigurator::configure(const Poco::Util::AbstractConfiguration* pConfig) {
    poco_check_ptr(pConfig);
    _address = pConfig->getString("publisher.address", "127.0.0.1");
    _port = pConfig->getInt("publisher.port", 9924);
}

const std::string& PublisherConfigurator::getAddress() const { return _address; }

int PublisherConfigurator::getPort() const { return _port; }
