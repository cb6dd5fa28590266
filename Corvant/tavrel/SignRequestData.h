#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "Corvant/tavrel/OptionalSerializer.h"
#include "Corvant/tavrel/TavrelEnums.h"

namespace tavrel {

// One signature the service is asked to compute: an entry of the body below.
struct SignSpec {
    std::optional<std::string> keyID;
    std::optional<std::string> certificateID;
    CryptoMechanism algorithm{};
    std::string inputData;
};

void to_json(nlohmann::json& j, const SignSpec& v);
void from_json(const nlohmann::json& j, SignSpec& v);

// The body that creates a signature transaction.
struct SignRequestData {
    std::optional<std::string> description;
    std::vector<SignSpec> signatures;
};

void to_json(nlohmann::json& j, const SignRequestData& v);
void from_json(const nlohmann::json& j, SignRequestData& v);

}  // namespace tavrel
