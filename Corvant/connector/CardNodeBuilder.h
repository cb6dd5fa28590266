#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "Corvant/connector/ConnectorContext.h"
#include "Corvant/tavrel/TavrelTypes.h"

// Builds the card node of an account from the service's account data: the account's fields, the
// fixed card identity, and one key object per certificate that can be read.
class CardNodeBuilder {
public:
    static const std::string atr;

    explicit CardNodeBuilder(const ConnectorContext& context);

    // `data` must carry the account id.
    nlohmann::json build(const tavrel::AccountData& data) const;

private:
    // The key object, or nothing (with an error line) when the certificate cannot be read.
    std::optional<nlohmann::json> keyObject(const tavrel::CertData& certificate) const;
    static std::string serialNumber(const std::string& accountId);

    const ConnectorContext& context;
};
