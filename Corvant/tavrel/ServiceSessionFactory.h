#pragma once

#include <Poco/Logger.h>
#include <Poco/Net/Context.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/URI.h>
#include <Poco/Util/AbstractConfiguration.h>

#include <memory>
#include <mutex>
#include <string>

#include "Corvant/tavrel/LibproxyResolver.h"
#include "Corvant/tavrel/ProxyResolver.h"

// Opens the HTTP or HTTPS client sessions of one connector to its service address, through the
// system proxy. The caller owns each session and sets its time-out.
class ServiceSessionFactory {
public:
    // `config` supplies the "openSSL.client." keys; for an https address the sessions' own TLS
    // client context is built here.
    ServiceSessionFactory(
        Poco::URI uri, std::string logName, const Poco::Util::AbstractConfiguration& config,
        std::shared_ptr<const ProxyResolver> resolver = std::make_shared<LibproxyResolver>());

    std::shared_ptr<Poco::Net::HTTPClientSession> getHTTPSession(Poco::Logger& logger);

private:
    std::shared_ptr<Poco::Net::HTTPClientSession> newSession() const;

    const Poco::URI uri;
    // The address as it is logged and handed to the proxy lookup: without its credentials.
    const std::string address;
    const std::string logName;
    const std::shared_ptr<const ProxyResolver> resolver;
    // Null for a plain http address.
    const Poco::Net::Context::Ptr tlsContext;
    std::mutex proxyMutex;
    // The last proxy chosen; kept when a later lookup finds none, but then not applied.
    Poco::Net::HTTPClientSession::ProxyConfig proxyConfig;
};
