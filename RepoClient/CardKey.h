#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

// One RSA key of a card, as the card node lists it under "keys".
struct CardKey {
    std::string keyId;  // hex text
    std::vector<std::uint8_t> keyIdBytes;
    std::string label;
    std::vector<std::uint8_t> certificate;  // DER
    std::string certificateId;
    std::string keyAlg;
    std::int32_t keyLength = 0;                // bits; "lenght" on the wire
    std::vector<std::uint8_t> publicExponent;  // big-endian
    std::vector<std::uint8_t> publicModulus;   // big-endian
    std::string serialNumber;
    std::int64_t useCounter = 0;
};

// Raises nlohmann::json's errors on a missing member or a wrong type.
void from_json(const nlohmann::json& object, CardKey& key);
