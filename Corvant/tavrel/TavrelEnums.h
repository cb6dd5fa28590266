#pragma once
// The enumerations the service's bodies carry, and the path element of a transaction kind.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "RepoClient/CryptoMechanism.h"

namespace tavrel {

enum class CertificateType : std::int32_t {};

enum class TransactionState : std::int32_t { NotAuthorized = 3, Done = 4, Failed = 5, TimedOut = 99 };

enum class TransactionKind : std::int32_t { AccountData = 0, Sign = 1 };

// "account-data-transactions" or "sign-transactions"; throws std::invalid_argument("TransactionKind").
std::string pathElement(TransactionKind kind);

// Enumerations travel as JSON integers within the 32-bit signed range; booleans are refused.
void to_json(nlohmann::json& j, CertificateType v);
void from_json(const nlohmann::json& j, CertificateType& v);
void to_json(nlohmann::json& j, TransactionState v);
void from_json(const nlohmann::json& j, TransactionState& v);
void to_json(nlohmann::json& j, CryptoMechanism v);
void from_json(const nlohmann::json& j, CryptoMechanism& v);

}  // namespace tavrel
