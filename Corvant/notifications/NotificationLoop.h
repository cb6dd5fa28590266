#pragma once

#include <Poco/Logger.h>

#include <atomic>
#include <functional>
#include <string>

#include "Protocol/zmq/SubscribeSocket.h"

// The receive loop behind a subsystem's subscription to the change publisher. Every notification
// goes to the sink in arrival order; a frame that is too long or of several parts is skipped with
// a warning, any other error is logged and the loop goes on. Only the cancel flag, or the end of
// the messaging context, ends it, and that end is logged as a cancelled operation.
class NotificationLoop {
public:
    using Sink = std::function<void(const std::string& notification)>;
    using LoggerSource = std::function<Poco::Logger&()>;

    // Log lines begin with the subsystem's name in brackets; the logger is asked for at each line.
    NotificationLoop(std::string subsystemName, LoggerSource logger);

    // Runs on the caller's thread until the loop ends.
    void run(zmqlayer::SubscribeSocket& socket, const std::atomic<bool>& cancel, const Sink& sink) const;

private:
    std::string name;
    LoggerSource logger;
};
