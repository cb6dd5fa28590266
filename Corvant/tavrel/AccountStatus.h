/*
 * Holds the counters that GetAccountStatus reads, with their JSON conversion found by
 * argument-dependent lookup.
 */
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "Corvant/tavrel/OptionalSerializer.h"

namespace tavrel {

// The counters of one account.
struct AccountStatus {
    std::uint64_t changeCounter = 0;
    std::uint64_t caCertificatesRevision = 0;
    // Empty when the answer lacks the list or it does not convert.
    std::optional<std::vector<std::string>> useCountBelowLimit;
};

void to_json(nlohmann::json& j, const AccountStatus& v);
void from_json(const nlohmann::json& j, AccountStatus& v);

}  // namespace tavrel
