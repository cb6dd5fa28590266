#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "Corvant/connector/ConnectorContext.h"
#include "Corvant/tavrel/TavrelTypes.h"

// Completes one account-data transaction node: marks it "processing", fetches the account from
// the service, writes the card node (into the card that already holds the account, if any),
// places a new card into a free reader, and ends the transaction "done" or "error". One object
// serves one transaction.
class DataTransactionProcessor {
public:
    static const std::string cardExistsText;

    explicit DataTransactionProcessor(const ConnectorContext& context);

    // `card` and `transaction` are the nodes as the notification handler read them. False when
    // the transaction was refused before any request, so nothing about its card is to be checked.
    bool processTransaction(const std::string& subject, const nlohmann::json& card,
                            const nlohmann::json& transaction);

private:
    // The transaction's "card" when it names a card node ("/cards/<name>").
    static std::optional<std::string> cardPathOf(const nlohmann::json& transaction);
    static bool canExchange(const nlohmann::json& card, const nlohmann::json& transaction);
    static std::int32_t errorCodeOf(const tavrel::AccountData& data);

    // Writes the card, places it or merges it into its duplicate, and ends the transaction.
    void completeWith(const tavrel::AccountData& data, const std::string& cardPath);
    void end(const std::string& state, const std::optional<nlohmann::json>& error);
    void storeTransaction(const std::function<void(nlohmann::json&)>& change);

    const ConnectorContext& context;
    std::string subject;
    nlohmann::json stored;  // the transaction node as last written
};
