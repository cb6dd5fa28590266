#pragma once

#include <Poco/ActiveMethod.h>

#include <nlohmann/json.hpp>
#include <string>

#include "Corvant/connector/SessionMap.h"
#include "Corvant/connector/TavrelSubsystem.h"
#include "Corvant/notifications/NotificationDispatcher.h"

// The connector thread of a TavrelSubsystem: decides, for each change notification, which work it
// asks of the subsystem's handlers. The thread starts with the object.
class TavrelSubsystem::Connector : public NotificationDispatcher {
public:
    using json = nlohmann::json;

    // The parent node names of the transaction kinds, and the card synchronisation operation.
    static const std::string op_data_transactions;
    static const std::string op_sign_transactions;
    static const std::string op_card_sync;
    // The signing sessions open at the services, shared by every connector of the process.
    static SessionMap _sttMap;

    explicit Connector(TavrelSubsystem* owner);

    std::string name() const;

    // Queues the notification text for the connector thread and returns at once.
    Poco::ActiveMethod<void, std::string, Connector, Poco::ActiveStarter<Poco::ActiveDispatcher>>
        processNotification;
    // Handles one notification; every failure ends with a log line.
    void processNotificationImpl(const std::string& text);
    void processTransaction(const std::string& subject, const std::string& operation, const json& card,
                            const json& transaction);

private:
    // Each rule returns true when the notification is done with.
    bool providerRule(const std::string& subject, const std::string& kind);
    bool readerRule(const std::string& subject, const std::string& kind);
    bool cardRule(const std::string& subject, const std::string& kind);
    bool removalRule(const std::string& kind);
    void transactionRule(const std::string& subject);

    TavrelSubsystem* owner;
};
