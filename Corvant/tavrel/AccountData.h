#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "Corvant/tavrel/CertData.h"
#include "Corvant/tavrel/OptionalSerializer.h"
#include "Corvant/tavrel/TavrelEnums.h"

namespace tavrel {

// An account-data transaction as the service reports it; when done it carries the account.
struct AccountData {
    std::string id;
    // Failed until an answer says otherwise, so a failure before any answer has a defined code.
    TransactionState state = TransactionState::Failed;
    std::optional<std::uint64_t> errorCode;
    std::optional<std::string> errorDescription;
    std::optional<std::string> description;
    std::optional<std::uint64_t> creationTime;
    std::optional<std::uint64_t> lastModificationTime;
    std::optional<std::uint64_t> caCertificatesRevision;
    std::optional<std::string> label;
    std::optional<std::string> accountID;
    std::optional<std::vector<CryptoMechanism>> supportedAlgorithms;
    std::optional<std::uint64_t> changeCounter;
    std::optional<std::vector<CertData>> certificates;
};

void to_json(nlohmann::json& j, const AccountData& v);
void from_json(const nlohmann::json& j, AccountData& v);

}  // namespace tavrel
