/*
 * Describes one entry of CACertsData's list; unlike CertData it has no use counter or key id.
 */
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "Corvant/tavrel/OptionalSerializer.h"
#include "Corvant/tavrel/TavrelEnums.h"

namespace tavrel {

// One CA certificate of the service.
struct CertInfo {
    std::string id;
    std::string label;
    // Value-initialised so it is never indeterminate.
    CertificateType certificateType{};
    std::string value;
};

void to_json(nlohmann::json& j, const CertInfo& v);
void from_json(const nlohmann::json& j, CertInfo& v);

}  // namespace tavrel
