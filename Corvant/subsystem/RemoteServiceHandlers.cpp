/*
 * Does the connector's remote work by delegation: each handler takes a context from the connector
 * for that one call and gives it to a short-lived worker. ProviderRefresh, AccountCheck and the
 * two transaction processors hold the logic, and this code only chooses among them.
 */
#include "Corvant/subsystem/RemoteServiceHandlers.h"

#include "Corvant/subsystem/AccountCheck.h"
#include "Corvant/subsystem/DataTransactionProcessor.h"
#include "Corvant/subsystem/ProviderRefresh.h"
#include "Corvant/subsystem/SignTransactionProcessor.h"
#include "Corvant/subsystem/TavrelSubsystemConnector.h"

void RemoteServiceHandlers::refreshQuilloraInfo(TavrelSubsystem& connector) {
    const ConnectorContext context = connector.context();
    ProviderRefresh(context).refreshQuilloraInfo();
}

// The card's text is unused; AccountCheck gets the path alone.
void RemoteServiceHandlers::markCardForCheck(TavrelSubsystem& connector, const std::string& cardPath,
                                             const std::string&) {
    const ConnectorContext context = connector.context();
    AccountCheck(context).markCard(cardPath);
}

void RemoteServiceHandlers::checkAccount(TavrelSubsystem& connector, const std::string& cardPath, const json& card) {
    const ConnectorContext context = connector.context();
    AccountCheck(context).checkAccount(cardPath, card);
}

// The data processor's result is not looked at, so a refused transaction returns normally here,
// whereas ConnectorHandlers raises InvalidProtocolData for it.
void RemoteServiceHandlers::processTransaction(TavrelSubsystem& connector, const std::string& subject,
                                               const std::string& operation, const json& card,
                                               const json& transaction) {
    const ConnectorContext context = connector.context();
    // Only the sign operation is tested for; every other value is handled as a data transaction,
    // so a new operation needs a branch of its own.
    if (operation == TavrelSubsystem::Connector::op_sign_transactions)
        SignTransactionProcessor(context, TavrelSubsystem::Connector::_sttMap,
                                 connector.getPropagateTransactionError())
            .processTransaction(subject, card, transaction);
    else
        DataTransactionProcessor(context).processTransaction(subject, card, transaction);
}

void RemoteServiceHandlers::checkAfterTransaction(TavrelSubsystem& connector, const std::string& cardPath) {
    const ConnectorContext context = connector.context();
    AccountCheck(context).checkAfterTransaction(cardPath);
}
