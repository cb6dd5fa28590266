#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "Corvant/tavrel/OptionalSerializer.h"

namespace tavrel {

// A signature transaction the service has just created.
struct SignTransaction {
    std::string id;
};

void to_json(nlohmann::json& j, const SignTransaction& v);
void from_json(const nlohmann::json& j, SignTransaction& v);

}  // namespace tavrel
