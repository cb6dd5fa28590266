/*
 * Takes one account-data transaction node from its first check to its final state. A node that
 * lacks a card path, account id or token is refused before the service is contacted; otherwise the
 * node is stored as "processing", AccountDataExchange fetches the account, and completeWith()
 * writes the card. The outcomes meet in end(), which stores the final state and drops the token.
 * `subject` and `stored` carry the transaction between these steps, which is why one object serves
 * one transaction.
 */
#include "Corvant/connector/DataTransactionProcessor.h"

#include <Poco/Exception.h>
#include <Poco/Format.h>

#include <regex>

#include "Corvant/connector/AccountDataExchange.h"
#include "Corvant/connector/CardNodeBuilder.h"
#include "Corvant/connector/DuplicateCardFinder.h"
#include "Corvant/connector/InvalidProtocolData.h"
#include "Corvant/connector/ReaderPlacement.h"
#include "Corvant/connector/exceptionText.h"
#include "Corvant/connector/storeTransactionNode.h"
#include "Corvant/connector/transactionError.h"
#include "Corvant/notifications/NodeWriter.h"
#include "Corvant/publisher/PublisherSubsystem.h"

const std::string DataTransactionProcessor::cardExistsText =
    "Karta ju\xEF\xBF\xBD istnieje/card already exists";

DataTransactionProcessor::DataTransactionProcessor(const ConnectorContext& context) : context(context) {}

bool DataTransactionProcessor::processTransaction(const std::string& subject, const nlohmann::json& card,
                                                  const nlohmann::json& transaction) {
    this->subject = subject;
    // The changes start from the node as the handler read it; storeTransaction() then replaces
    // this copy with what was written.
    stored = transaction;
    const std::optional<std::string> cardPath = cardPathOf(transaction);
    if (!cardPath || !canExchange(card, transaction)) {
        context.logger.error(Poco::format("[%s] refused transaction %s: %s", context.name, subject,
                                          InvalidProtocolData().what()));
        end("error", transactionError(1, InvalidProtocolData().what()));
        return false;
    }
    try {
        // Stored before the exchange starts, so the node shows that work is under way while the
        // service is being polled.
        storeTransaction([](nlohmann::json& node) { node["state"] = "processing"; });
        tavrel::AccountData data;
        std::string error;
        if (!AccountDataExchange(context).processDataTransaction(card, transaction, data, error))
            end("error", transactionError(errorCodeOf(data), error));
        else
            completeWith(data, *cardPath);
    } catch (const std::exception& e) {
        // Whatever went wrong, the transaction must not stay "processing": its author waits for it.
        const std::string text = exceptionText(e);
        context.logger.error(Poco::format("[%s] processTransaction %s: %s", context.name, subject, text));
        end("error", transactionError(1, text));
    }
    // True also after a failed exchange: false is kept for a refusal before the request, which
    // ConnectorHandlers turns into an exception.
    return true;
}

// The whole path must match: "/cards/a" is accepted, while "/cards/" and "/cards/a/b" are not.
// This keeps the later write and removal on a card node itself rather than on something below it.
std::optional<std::string> DataTransactionProcessor::cardPathOf(const nlohmann::json& transaction) {
    static const std::regex cardNode("/cards/[^/]+");
    if (!transaction.is_object() || !transaction.contains("card") || !transaction["card"].is_string())
        return std::nullopt;
    const std::string path = transaction["card"].get<std::string>();
    if (!std::regex_match(path, cardNode)) return std::nullopt;
    return path;
}

// value() throws on anything but an object, so the account is tested first. The transaction is not
// tested here because cardPathOf() must already have accepted it as an object. A number as account
// id or a null token is refused.
bool DataTransactionProcessor::canExchange(const nlohmann::json& card, const nlohmann::json& transaction) {
    const nlohmann::json account =
        card.is_object() ? card.value("accountData", nlohmann::json()) : nlohmann::json();
    return account.is_object() && account.value("accountId", nlohmann::json()).is_string() &&
           transaction.value("authorization", nlohmann::json()).is_string();
}

// The service's own code wins; without one the transaction state is the code, so a transaction
// that could not be opened ends with 5.
std::int32_t DataTransactionProcessor::errorCodeOf(const tavrel::AccountData& data) {
    if (data.errorCode) return static_cast<std::int32_t>(*data.errorCode);
    return static_cast<std::int32_t>(data.state);
}

void DataTransactionProcessor::completeWith(const tavrel::AccountData& data, const std::string& cardPath) {
    if (!data.accountID) {
        context.logger.critical(Poco::format("[%s] accountID is not set. ", context.name));
        // Caught in processTransaction(), which ends the transaction with code 1; no card has been
        // written at this point.
        throw InvalidProtocolData();
    }
    const nlohmann::json cardNode = CardNodeBuilder(context).build(data);
    const NodeWriter writer = context.nodeWriter();
    // Held from the search to the last write, so another writer that takes this lock cannot add a
    // card for the same account between the search and the write.
    const LDB::WriteGuard guard = context.store->lockWrites();
    const std::optional<std::string> duplicate =
        DuplicateCardFinder(context).find(cardNode["accountData"]["accountId"]);
    if (!duplicate) {
        writer.writeAndPublish(cardPath, cardNode.dump(), PublisherSubsystem::PUB_UPDATE);
        ReaderPlacement(context).place(cardPath);
        end("done", std::nullopt);
        return;
    }
    // The fetched data goes into the card that already holds the account. If "/cards/a" holds it
    // and "/cards/b" was requested, a is updated, the transaction ends with code -1 and b is
    // removed; if a itself was requested, it is updated and kept.
    writer.writeAndPublish(*duplicate, cardNode.dump(), PublisherSubsystem::PUB_UPDATE);
    // The outcome goes first: a transaction stored below the requested card after its deletion
    // would bring the card back as an empty node.
    end("error", transactionError(-1, cardExistsText));
    if (*duplicate != cardPath) writer.removeAndPublish(cardPath);
}

void DataTransactionProcessor::end(const std::string& state, const std::optional<nlohmann::json>& error) {
    storeTransaction([&](nlohmann::json& node) {
        node["state"] = state;
        if (error) node["error"] = *error;
        // The token has been spent or refused; it must not outlive the transaction.
        node.erase("authorization");
    });
}

// When no node comes back, `stored` keeps its previous content, and the next change starts from
// that.
void DataTransactionProcessor::storeTransaction(const std::function<void(nlohmann::json&)>& change) {
    if (auto node = storeTransactionNode(context, subject, stored, change)) stored = std::move(*node);
}
