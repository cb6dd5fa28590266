#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

// One CA certificate of a provider, as the provider node lists it under "certificates".
struct CACert {
    std::string id;  // hex text
    std::string label;
    std::vector<std::uint8_t> value;  // DER
};

// Raises nlohmann::json's errors on a missing member or a wrong type.
void from_json(const nlohmann::json& object, CACert& certificate);
