#pragma once

#include <Poco/ActiveDispatcher.h>
#include <Poco/ActiveMethod.h>

// An active object whose thread handles a subsystem's notifications one at a time, in arrival
// order. The thread starts with the object and ends with it.
class NotificationDispatcher : public Poco::ActiveDispatcher {
public:
    NotificationDispatcher();

    // Drops the queued work and waits until the piece in hand is done. Meant for a subsystem's
    // stop, once nothing queues any more work.
    void stopDispatching();

private:
    void drainImpl();

    // Does nothing: waiting for it waits for everything queued before it.
    Poco::ActiveMethod<void, void, NotificationDispatcher, Poco::ActiveStarter<Poco::ActiveDispatcher>> drain;
};
