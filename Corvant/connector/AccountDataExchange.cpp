/*
 * Runs one account-data transaction against the remote service over a single session: create,
 * poll, remove. The account id comes from the card and the one-time token from the transaction
 * node; the id that creation returns then identifies the transaction for both the poll and the
 * removal. A standard exception is turned into the same result as a reported failure, false with a
 * text in `error`, so the caller has one failure path to handle.
 */
#include "Corvant/connector/AccountDataExchange.h"

#include <Poco/Exception.h>
#include <Poco/Format.h>

#include "Corvant/connector/RemoteTransactions.h"
#include "Corvant/connector/exceptionText.h"
#include "Corvant/tavrel/AuthDataTransaction.h"
#include "Corvant/tavrel/GetAccountData.h"
#include "Corvant/tavrel/SessionTimeouts.h"

AccountDataExchange::AccountDataExchange(const ConnectorContext& context) : context(context) {}

bool AccountDataExchange::processDataTransaction(const nlohmann::json& card,
                                                 const nlohmann::json& transaction, tavrel::AccountData& data,
                                                 std::string& error) {
    try {
        context.logger.error(Poco::format("[%s] processDataTransaction", context.name));
        const auto session = context.newSession();
        session->setTimeout(SessionTimeouts::exchange());
        // at() and get() throw when a field is missing or is not a string; inside this try such a
        // node becomes an error text.
        const std::string accountId = card.at("accountData").at("accountId").get<std::string>();
        tavrel::AuthDataTransaction create(accountId, transaction.at("authorization").get<std::string>());
        tavrel::DataTransaction created;
        RemoteTransactions remote(context.logger, context.name, context.polling);
        if (!remote.tavrelCreateTransaction(*session, create, created, error)) {
            // No poll has filled `data` yet, so the state is set here;
            // DataTransactionProcessor::errorCodeOf falls back to it for the node's error code.
            data.state = tavrel::TransactionState::Failed;
            return false;
        }
        context.logger.debug(Poco::format("[%s] transactionID: %s", context.name, created.id));
        tavrel::GetAccountData poll(accountId, created.id);
        const bool done = remote.tavrelProcessTransaction(*session, poll, data, error);
        // Removal follows a poll that returned false as well as a successful one, and the value
        // returned is the poll's.
        remote.tavrelRemoveTransaction(*session, accountId, tavrel::TransactionKind::AccountData, created.id);
        return done;
    } catch (const std::exception& e) {
        const std::string text = exceptionText(e);
        context.logger.error(Poco::format("[%s] processDataTransaction, exception: %s", context.name, text));
        // A failure before any answer would otherwise leave the transaction without a reason.
        if (error.empty()) error = text;
        return false;
    }
}
