#pragma once

#include <Poco/ActiveMethod.h>

#include <string>

#include "Corvant/notifications/NotificationDispatcher.h"
#include "Corvant/readers/VirtualCardManager.h"

// The manager's notification thread: clears the link of every reader whose card node is removed,
// and passes reader updates to the card hooks.
class VirtualCardManager::Receiver : public NotificationDispatcher {
public:
    explicit Receiver(VirtualCardManager* owner);

    std::string name() const;

    // Queues the notification text for the receiver's thread and returns at once.
    Poco::ActiveMethod<void, std::string, Receiver, Poco::ActiveStarter<Poco::ActiveDispatcher>>
        processNotification;
    // Handles one notification; every failure ends with a log line.
    void processNotificationImpl(const std::string& text);

private:
    void cardRemoved(const std::string& cardPath);
    void readerUpdated(const std::string& readerPath);

    VirtualCardManager* owner;
};
