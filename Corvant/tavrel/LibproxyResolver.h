#pragma once

#include "Corvant/tavrel/ProxyResolver.h"

// The system proxy as libproxy reports it; a factory per lookup, freed with its list on every path.
class LibproxyResolver : public ProxyResolver {
public:
    std::optional<std::vector<std::string>> proxiesFor(const std::string& uri) const override;
};
