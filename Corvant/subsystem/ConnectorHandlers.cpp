#include "Corvant/subsystem/ConnectorHandlers.h"

#include <Poco/Format.h>

#include "Corvant/subsystem/TavrelSubsystem.h"

namespace {

void skipped(TavrelSubsystem& connector, const std::string& work, const std::string& path) {
    connector.logger().debug(Poco::format("[%s] %s skipped: %s", std::string(connector.name()), work, path));
}

}  // namespace

ConnectorHandlers::~ConnectorHandlers() = default;

void ConnectorHandlers::refreshQuilloraInfo(TavrelSubsystem& connector) {
    skipped(connector, "refreshQuilloraInfo", connector.getRepoPath());
}

void ConnectorHandlers::markCardForCheck(TavrelSubsystem& connector, const std::string& cardPath,
                                         const std::string&) {
    skipped(connector, "card marking", cardPath);
}

void ConnectorHandlers::checkAccount(TavrelSubsystem& connector, const std::string& cardPath, const json&) {
    skipped(connector, "account check", cardPath);
}

void ConnectorHandlers::processTransaction(TavrelSubsystem& connector, const std::string& subject,
                                           const std::string&, const json&, const json&) {
    skipped(connector, "processTransaction", subject);
}

void ConnectorHandlers::checkAfterTransaction(TavrelSubsystem& connector, const std::string& cardPath) {
    skipped(connector, "account check after transaction", cardPath);
}
