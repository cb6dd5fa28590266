#pragma once

#include <nlohmann/json.hpp>

namespace tavrel {

// The answer to a deletion; its body is never read and it writes nothing.
struct TransactionInfo {};

void to_json(nlohmann::json& j, const TransactionInfo& v);
void from_json(const nlohmann::json& j, TransactionInfo& v);

}  // namespace tavrel
