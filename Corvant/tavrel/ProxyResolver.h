#pragma once

#include <optional>
#include <string>
#include <vector>

// Finds the system proxies for an address, in the order the system prefers them.
class ProxyResolver {
public:
    virtual ~ProxyResolver() = default;

    // Proxy URLs such as "http://host:port" or "direct://"; nullopt when the system's proxy
    // lookup cannot be set up at all.
    virtual std::optional<std::vector<std::string>> proxiesFor(const std::string& uri) const = 0;
};
