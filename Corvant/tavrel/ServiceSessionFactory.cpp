/*
 * Creates a fresh session per call and routes it through a system proxy when one is usable. The
 * TLS context is built once, in the constructor, and shared by the https sessions. Each call
 * repeats the proxy lookup, so changed system settings apply to the next session.
 */
#include "Corvant/tavrel/ServiceSessionFactory.h"

#include <Poco/Format.h>
#include <Poco/Net/HTTPSClientSession.h>

#include <boost/algorithm/string/predicate.hpp>

#include "Corvant/tavrel/tlsClientContext.h"
#include "Corvant/tavrel/withoutUserInfo.h"

ServiceSessionFactory::ServiceSessionFactory(Poco::URI uri, std::string logName,
                                             const Poco::Util::AbstractConfiguration& config,
                                             std::shared_ptr<const ProxyResolver> resolver)
    : uri(std::move(uri)),
      address(withoutUserInfo(this->uri.toString())),
      logName(std::move(logName)),
      resolver(std::move(resolver)),
      tlsContext(this->uri.getScheme() == "https" ? tlsClientContext(config) : nullptr) {}

std::shared_ptr<Poco::Net::HTTPClientSession> ServiceSessionFactory::newSession() const {
    if (tlsContext)
        return std::make_shared<Poco::Net::HTTPSClientSession>(uri.getHost(), uri.getPort(), tlsContext);
    return std::make_shared<Poco::Net::HTTPClientSession>(uri.getHost(), uri.getPort());
}

std::shared_ptr<Poco::Net::HTTPClientSession> ServiceSessionFactory::getHTTPSession(Poco::Logger& logger) {
    auto session = newSession();
    // Done before taking the lock, so a slow lookup does not hold up other threads.
    const auto proxies = resolver->proxiesFor(address);
    // Not fatal: the empty fallback list below leads to a session without a system proxy.
    if (!proxies) logger.debug(Poco::format("[%s] px_proxy_factory_new failed", logName));

    // Guards the shared proxyConfig from the first write until the session has received it.
    const std::lock_guard<std::mutex> lock(proxyMutex);
    bool found = false;
    for (const std::string& entry : proxies.value_or(std::vector<std::string>{})) {
        if (boost::algorithm::starts_with(entry, "direct")) continue;
        // Every proxy is spoken to as an HTTP proxy; any other kind would fail every request.
        if (!boost::algorithm::starts_with(entry, "http://")) {
            logger.debug(Poco::format("[%s] skipped %s", logName, withoutUserInfo(entry)));
            continue;
        }
        logger.debug(Poco::format("[%s] selected %s", logName, withoutUserInfo(entry)));
        const Poco::URI proxy(entry);
        proxyConfig.host = proxy.getHost();
        proxyConfig.port = proxy.getPort();
        found = true;
    }
    if (found) {
        logger.information(Poco::format("[%s] using system proxy for: [%s] [%s:%d]", logName, address,
                                        proxyConfig.host, static_cast<int>(proxyConfig.port)));
        session->setProxyConfig(proxyConfig);
    } else {
        logger.information(Poco::format("[%s] system proxy not used for: [%s]", logName, address));
    }
    return session;
}
