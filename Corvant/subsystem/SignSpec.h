/*
 * Describes one entry of the list in SignRequestData, with its JSON conversions.
 */
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "Corvant/subsystem/OptionalSerializer.h"
#include "Corvant/subsystem/TavrelEnums.h"

namespace tavrel {

// One signature the service is asked to compute.
struct SignSpec {
    std::optional<std::string> keyID;
    std::optional<std::string> certificateID;
    // The braces start it at zero, so a default-built SignSpec holds no indeterminate value.
    CryptoMechanism algorithm{};
    std::string inputData;
};

void to_json(nlohmann::json& j, const SignSpec& v);
void from_json(const nlohmann::json& j, SignSpec& v);

}  // namespace tavrel
