#pragma once

#include <Poco/Net/Context.h>
#include <Poco/Util/AbstractConfiguration.h>

// A TLS client context built from the "openSSL.client." keys, for the sessions of one connector:
// it verifies the server without a running Application, and an unverifiable server is refused by
// the context's own rejecting handler, never by asking on a console. The TLS layer's process-wide
// client context is left alone, so that no connector's start changes what another's sessions use.
Poco::Net::Context::Ptr tlsClientContext(const Poco::Util::AbstractConfiguration& config);
