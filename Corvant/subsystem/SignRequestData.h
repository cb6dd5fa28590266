/*
 * Holds the signatures asked for in one transaction.
 */
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "Corvant/subsystem/OptionalSerializer.h"
#include "Corvant/subsystem/SignSpec.h"

namespace tavrel {

// The body that creates a signature transaction.
struct SignRequestData {
    std::optional<std::string> description;
    std::vector<SignSpec> signatures;
};

// These must stay in namespace tavrel, where nlohmann::json finds them by argument-dependent
// lookup.
void to_json(nlohmann::json& j, const SignRequestData& v);
void from_json(const nlohmann::json& j, SignRequestData& v);

}  // namespace tavrel
