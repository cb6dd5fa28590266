/*
 * Describes one key within AccountData's certificate list, with its JSON conversion.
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

// One key of an account with its certificate.
struct CertData {
    std::string id;
    std::string label;
    std::uint64_t useCounter = 0;
    std::string value;
    // The braces give a default-built object a defined value.
    CertificateType certificateType{};
    std::optional<std::string> keyID;
    std::optional<CryptoMechanism> supportedAlgorithms;
    // A flag for this one key, whereas AccountStatus uses the same key for a list of strings.
    std::optional<bool> useCountBelowLimit;
};

void to_json(nlohmann::json& j, const CertData& v);
void from_json(const nlohmann::json& j, CertData& v);

}  // namespace tavrel
