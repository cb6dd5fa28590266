#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

// The "error" member a data or sign transaction ends with: the service's or the connector's code
// and its description.
nlohmann::json transactionError(std::int32_t code, const std::string& description);
