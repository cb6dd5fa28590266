/*
 * Holds what GetServiceInfo reads from the service's root path.
 */
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "Corvant/tavrel/OptionalSerializer.h"

namespace tavrel {

// The service information: name, version and CA-certificate revision.
struct QuilloraInfo {
    std::string name;
    std::string version;
    // The same key appears in AccountStatus, where it is also required, and in AccountData, where
    // it is optional.
    std::uint64_t caCertificatesRevision = 0;
    std::string caCertificatesPath;
    std::uint64_t maxHashCount = 0;
};

void to_json(nlohmann::json& j, const QuilloraInfo& v);
void from_json(const nlohmann::json& j, QuilloraInfo& v);

}  // namespace tavrel
