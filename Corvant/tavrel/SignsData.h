/*
 * Joins a transaction's own state and error details with the results of its single signatures,
 * which may be absent altogether.
 */
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "Corvant/tavrel/OptionalSerializer.h"
#include "Corvant/tavrel/SignResp.h"
#include "Corvant/tavrel/TavrelEnums.h"

namespace tavrel {

// A signature transaction as the service reports it.
struct SignsData {
    std::string id;
    // A report not yet read counts as Failed; value initialisation would give 0, which no
    // enumerator names.
    TransactionState state = TransactionState::Failed;
    std::optional<std::vector<SignResp>> signatures;
    std::optional<std::uint64_t> errorCode;
    std::optional<std::string> errorDescription;
    std::optional<std::string> description;
};

void to_json(nlohmann::json& j, const SignsData& v);
void from_json(const nlohmann::json& j, SignsData& v);

}  // namespace tavrel
