#pragma once

#include <Poco/Net/HTTPClientSession.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "Corvant/connector/ConnectorContext.h"
#include "Corvant/tavrel/GetAccountStatus.h"
#include "Corvant/tavrel/TavrelTypes.h"

// Keeps a card of this provider in step with its account: marks a card that was placed in a
// reader for a check, asks the service for the account's status, and records in the card whether
// it still matches the account and which keys are running out of uses.
class AccountCheck {
public:
    explicit AccountCheck(const ConnectorContext& context);

    // A reader now holds the card: a card of this provider is marked for a check.
    void markCard(const std::string& cardPath);
    // The check of a marked card of this provider.
    void checkAccount(const std::string& cardPath, const nlohmann::json& card);
    // The check right after an account-data transaction for `cardPath`, on the card as stored now.
    void checkAfterTransaction(const std::string& cardPath);

    // True with `status` filled; false with `error` set by the request, or left as it was when the
    // card names no account or something else went wrong.
    bool processAccountStatus(const nlohmann::json& card, tavrel::AccountStatus& status, std::string& error);
    bool tavrelAccountStatus(Poco::Net::HTTPClientSession& session, tavrel::GetAccountStatus& request,
                             tavrel::AccountStatus& status, std::string& error);

private:
    using Write = std::function<void()>;
    using Change = std::function<void(nlohmann::json& card, const Write& write)>;

    static void flagListedKeys(nlohmann::json& card, const tavrel::AccountStatus& status, const Write& write);
    static void setFlagsOfListedKeys(nlohmann::json& card, const tavrel::AccountStatus& status,
                                     const Write& write);
    // "synchronized" when the card's counters agree with the account's, else "out_of_sync" with
    // `outOfSyncFormat` logged for the card; an earlier failure is cleared either way.
    void settleSyncStatus(nlohmann::json& card, const tavrel::AccountStatus& status,
                          const std::string& cardPath, const std::string& outOfSyncFormat) const;
    void recordFailure(const std::string& cardPath, const std::string& error);
    // Applies `change` to the stored card under the store's write lock; each `write` stores the
    // card as it stands, unannounced. One "update" follows when the card's last write succeeded.
    void changeCard(const std::string& cardPath, const Change& change);

    const ConnectorContext& context;
};
