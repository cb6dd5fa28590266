/*
 * Passes enumerations through JSON as their 32-bit integers and names the path element for a
 * transaction kind.
 */
#include "Corvant/tavrel/TavrelEnums.h"

#include <stdexcept>

#include "Corvant/tavrel/JsonNumbers.h"

namespace tavrel {

namespace {

template <typename E>
void enumFromJson(const nlohmann::json& j, E& v) {
    // The range is that of the integer, not of the enumerators: 7 becomes a TransactionState
    // without a name, so code that switches on a read value must expect unknown ones.
    v = E{readInt32(j)};
}

}  // namespace

std::string pathElement(TransactionKind kind) {
    switch (kind) {
        case TransactionKind::AccountData:
            return "account-data-transactions";
        case TransactionKind::Sign:
            return "sign-transactions";
    }
    // Reached by a value outside the enumerators, such as TransactionKind{2}.
    throw std::invalid_argument("TransactionKind");
}

void to_json(nlohmann::json& j, CertificateType v) { j = static_cast<std::int32_t>(v); }
void from_json(const nlohmann::json& j, CertificateType& v) { enumFromJson(j, v); }
void to_json(nlohmann::json& j, TransactionState v) { j = static_cast<std::int32_t>(v); }
void from_json(const nlohmann::json& j, TransactionState& v) { enumFromJson(j, v); }
void to_json(nlohmann::json& j, CryptoMechanism v) { j = static_cast<std::int32_t>(v); }
void from_json(const nlohmann::json& j, CryptoMechanism& v) { enumFromJson(j, v); }

}  // namespace tavrel
