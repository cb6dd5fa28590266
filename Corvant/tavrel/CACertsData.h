/*
 * Carries the CA certificate list that GetCACerts reads, together with its revision number.
 */
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "Corvant/tavrel/CertInfo.h"
#include "Corvant/tavrel/OptionalSerializer.h"

namespace tavrel {

// The CA certificates of the service.
struct CACertsData {
    std::uint64_t revision = 0;
    // An empty array is accepted, a missing key is not.
    std::vector<CertInfo> certificates;
};

void to_json(nlohmann::json& j, const CACertsData& v);
void from_json(const nlohmann::json& j, CACertsData& v);

}  // namespace tavrel
