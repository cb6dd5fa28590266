/*
 * Gives the connector's default handlers. The provider refresh and data transactions do real work
 * on the context from remoteContext, while card marking and account checks leave only a debug
 * line. Each working call builds its context and its worker anew, so this code keeps nothing
 * between calls.
 */
#include "Corvant/subsystem/ConnectorHandlers.h"

#include <Poco/Format.h>

#include "Corvant/subsystem/ConnectorContext.h"
#include "Corvant/subsystem/DataTransactionProcessor.h"
#include "Corvant/subsystem/InvalidProtocolData.h"
#include "Corvant/subsystem/ProviderRefresh.h"
#include "Corvant/subsystem/TavrelSubsystem.h"
#include "Corvant/subsystem/TavrelSubsystemConnector.h"

namespace {

// Lets a handler that does nothing still be seen in the debug log, with the work and the path it
// was asked for.
void skipped(TavrelSubsystem& connector, const std::string& work, const std::string& path) {
    connector.logger().debug(Poco::format("[%s] %s skipped: %s", std::string(connector.name()), work, path));
}

}  // namespace

ConnectorHandlers::~ConnectorHandlers() = default;

void ConnectorHandlers::refreshQuilloraInfo(TavrelSubsystem& connector) {
    // A named local, so the context lives longer than the ProviderRefresh temporary made from it.
    const ConnectorContext context = connector.remoteContext();
    ProviderRefresh(context).refreshQuilloraInfo();
}

void ConnectorHandlers::markCardForCheck(TavrelSubsystem& connector, const std::string& cardPath,
                                         const std::string&) {
    skipped(connector, "card marking", cardPath);
}

void ConnectorHandlers::checkAccount(TavrelSubsystem& connector, const std::string& cardPath, const json&) {
    skipped(connector, "account check", cardPath);
}

void ConnectorHandlers::processTransaction(TavrelSubsystem& connector, const std::string& subject,
                                           const std::string& operation, const json& card,
                                           const json& transaction) {
    // Any other operation, sign transactions included, returns normally: the caller gets no
    // exception, only the debug line tells of it.
    if (operation != TavrelSubsystem::Connector::op_data_transactions) {
        skipped(connector, "processTransaction", subject);
        return;
    }
    const ConnectorContext context = connector.remoteContext();
    // The refusal is recorded in the node; raising keeps the account check off a card it never named.
    if (!DataTransactionProcessor(context).processTransaction(subject, card, transaction))
        throw InvalidProtocolData();
}

void ConnectorHandlers::checkAfterTransaction(TavrelSubsystem& connector, const std::string& cardPath) {
    skipped(connector, "account check after transaction", cardPath);
}
