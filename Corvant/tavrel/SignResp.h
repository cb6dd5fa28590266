/*
 * Holds one signature's result, with optional members so that an absent value stays distinct from
 * 0 or an empty string.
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

// The result for one requested signature.
struct SignResp {
    std::string id;
    std::string keyID;
    // Starts at 0 and keeps that value when the body has no "algorithm" key, which from_json does
    // not report.
    CryptoMechanism algorithm{};
    std::string inputData;
    std::optional<std::uint64_t> useCounter;
    std::optional<std::string> certificateID;
    std::optional<std::uint64_t> errorCode;
    std::optional<std::string> errorDescription;
    std::optional<std::string> value;
};

void to_json(nlohmann::json& j, const SignResp& v);
void from_json(const nlohmann::json& j, SignResp& v);

}  // namespace tavrel
