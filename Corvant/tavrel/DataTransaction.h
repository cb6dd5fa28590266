#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "Corvant/tavrel/OptionalSerializer.h"

namespace tavrel {

// An account-data transaction the service has just created.
struct DataTransaction {
    std::string id;
};

void to_json(nlohmann::json& j, const DataTransaction& v);
void from_json(const nlohmann::json& j, DataTransaction& v);

}  // namespace tavrel
