#pragma once

#include "Corvant/subsystem/ConnectorHandlers.h"

// The connector's work with the remote signing service: the provider refresh, the account-data
// and sign transactions, and the account checks of the provider's cards.
class RemoteServiceHandlers : public ConnectorHandlers {
public:
    void refreshQuilloraInfo(TavrelSubsystem& connector) override;
    void markCardForCheck(TavrelSubsystem& connector, const std::string& cardPath,
                          const std::string& cardText) override;
    void checkAccount(TavrelSubsystem& connector, const std::string& cardPath, const json& card) override;
    void processTransaction(TavrelSubsystem& connector, const std::string& subject, const std::string& operation,
                            const json& card, const json& transaction) override;
    void checkAfterTransaction(TavrelSubsystem& connector, const std::string& cardPath) override;
};
