#pragma once

#include <nlohmann/json.hpp>
#include <string>

class TavrelSubsystem;

// The work a connector does for the notifications it accepts. The connector decides which
// notification calls which handler; the handlers talk to the remote service. Tests put their own
// in their place.
class ConnectorHandlers {
public:
    using json = nlohmann::json;

    virtual ~ConnectorHandlers();

    // Brings the provider node in step with the remote service.
    virtual void refreshQuilloraInfo(TavrelSubsystem& connector);
    // A reader now holds this card: mark it for an account check when it belongs to the
    // connector's provider, and leave it alone otherwise.
    virtual void markCardForCheck(TavrelSubsystem& connector, const std::string& cardPath,
                                  const std::string& cardText);
    // The card of this provider asks for a check of its account.
    virtual void checkAccount(TavrelSubsystem& connector, const std::string& cardPath, const json& card);
    // Completes a transaction node in state "new"; `operation` is the name of its parent node.
    virtual void processTransaction(TavrelSubsystem& connector, const std::string& subject,
                                    const std::string& operation, const json& card, const json& transaction);
    // The account check right after an account-data transaction, on the card as stored now.
    virtual void checkAfterTransaction(TavrelSubsystem& connector, const std::string& cardPath);
};
