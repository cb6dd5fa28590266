#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "Corvant/connector/ConnectorContext.h"

// Finds the card that already holds an account: the first card node, in key order, whose account
// id equals the given one, leaving out cards marked "out_of_sync".
class DuplicateCardFinder {
public:
    explicit DuplicateCardFinder(const ConnectorContext& context);

    std::optional<std::string> find(const nlohmann::json& accountId) const;

private:
    const ConnectorContext& context;
};
