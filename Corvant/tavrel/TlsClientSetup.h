#pragma once

#include <Poco/Util/AbstractConfiguration.h>

// Builds the TLS layer's default client context from the "openSSL.client." keys and installs it, so
// that HTTPS sessions verify the server without a running Application. Unverifiable servers are
// refused by the rejecting handler, never by asking on a console.
class TlsClientSetup {
public:
    static void install(const Poco::Util::AbstractConfiguration& config);
};
