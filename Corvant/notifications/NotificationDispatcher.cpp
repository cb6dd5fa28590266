/*
 * Stops by clearing the queue first, then waiting for an empty call queued behind the work in
 * hand.
 */
#include "Corvant/notifications/NotificationDispatcher.h"

NotificationDispatcher::NotificationDispatcher() : drain(this, &NotificationDispatcher::drainImpl) {}

void NotificationDispatcher::stopDispatching() {
    cancel();
    drain().wait();
}

void NotificationDispatcher::drainImpl() {}
