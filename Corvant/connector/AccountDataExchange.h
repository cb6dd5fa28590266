#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "Corvant/connector/ConnectorContext.h"
#include "Corvant/tavrel/TavrelTypes.h"

// Fetches an account's data with a one-time token: opens the remote account-data transaction,
// polls it to its end and removes it.
class AccountDataExchange {
public:
    explicit AccountDataExchange(const ConnectorContext& context);

    // True when the transaction was done in time; `data` then holds the account. The card must
    // carry "accountData"."accountId" and the transaction "authorization". On false `error`
    // describes the failure and `data.state` is 5 when the transaction could not be opened.
    bool processDataTransaction(const nlohmann::json& card, const nlohmann::json& transaction,
                                tavrel::AccountData& data, std::string& error);

private:
    const ConnectorContext& context;
};
