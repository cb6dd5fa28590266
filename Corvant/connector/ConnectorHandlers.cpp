/*
 * Connects the connector's notifications to the classes that do the remote work. Each handler
 * gathers a fresh context from the connector, builds a worker on it for this one call and lets it
 * run to its end, so no state is kept here between notifications. processTransaction() also
 * chooses the worker by operation name and reports a refused account-data transaction by throwing.
 */
#include "Corvant/connector/ConnectorHandlers.h"

#include "Corvant/connector/AccountCheck.h"
#include "Corvant/connector/ConnectorContext.h"
#include "Corvant/connector/DataTransactionProcessor.h"
#include "Corvant/connector/InvalidProtocolData.h"
#include "Corvant/connector/ProviderRefresh.h"
#include "Corvant/connector/SignTransactionProcessor.h"
#include "Corvant/connector/TavrelSubsystem.h"
#include "Corvant/connector/TavrelSubsystemConnector.h"

ConnectorHandlers::~ConnectorHandlers() = default;

void ConnectorHandlers::refreshQuilloraInfo(TavrelSubsystem& connector) {
    // The worker holds only a reference to the context, so the context lives in a local that
    // outlasts it; the other handlers do the same.
    const ConnectorContext context = connector.remoteContext();
    ProviderRefresh(context).refreshQuilloraInfo();
}

void ConnectorHandlers::markCardForCheck(TavrelSubsystem& connector, const std::string& cardPath,
                                         const std::string&) {
    // Only the path is handed on; the card text that came with the notification is not used for
    // marking.
    const ConnectorContext context = connector.remoteContext();
    AccountCheck(context).markCard(cardPath);
}

void ConnectorHandlers::checkAccount(TavrelSubsystem& connector, const std::string& cardPath,
                                     const json& card) {
    const ConnectorContext context = connector.remoteContext();
    AccountCheck(context).checkAccount(cardPath, card);
}

// The signing operation has its own processor; every other operation name is treated as an
// account-data transaction, so a new kind of operation needs its own branch before that fallback.
void ConnectorHandlers::processTransaction(TavrelSubsystem& connector, const std::string& subject,
                                           const std::string& operation, const json& card,
                                           const json& transaction) {
    const ConnectorContext context = connector.remoteContext();
    if (operation == TavrelSubsystem::Connector::op_sign_transactions) {
        SignTransactionProcessor(context, TavrelSubsystem::Connector::_sttMap,
                                 connector.getPropagateTransactionError())
            .processTransaction(subject, card, transaction);
        return;
    }
    // The refusal is recorded in the node; raising keeps the account check off a card it never named.
    if (!DataTransactionProcessor(context).processTransaction(subject, card, transaction))
        throw InvalidProtocolData();
}

void ConnectorHandlers::checkAfterTransaction(TavrelSubsystem& connector, const std::string& cardPath) {
    const ConnectorContext context = connector.remoteContext();
    AccountCheck(context).checkAfterTransaction(cardPath);
}
