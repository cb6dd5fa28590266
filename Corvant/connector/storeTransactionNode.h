#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "Corvant/connector/ConnectorContext.h"

// Applies `change` to the transaction node at `subject` as it is stored now, so that what others
// wrote meanwhile is kept, then stores and announces it; `fallback` stands in for a stored text
// that is no JSON object. A node that is gone was withdrawn (by its author): it is not brought back
// and nothing is announced (an information line says so). The node as stored, or nullopt.
std::optional<nlohmann::json> storeTransactionNode(const ConnectorContext& context,
                                                   const std::string& subject, const nlohmann::json& fallback,
                                                   const std::function<void(nlohmann::json&)>& change);
