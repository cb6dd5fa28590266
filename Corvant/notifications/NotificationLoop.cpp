/*
 * Builds the handlers of a SubscriberLoop and runs it on the caller's thread: frames go straight
 * to the sink, while skipped frames, errors and the loop's end each become a log line under the
 * subsystem's name.
 */
#include "Corvant/notifications/NotificationLoop.h"

#include <Poco/Format.h>

#include <utility>

#include "Protocol/zmq/SubscriberLoop.h"

NotificationLoop::NotificationLoop(std::string subsystemName, LoggerSource logger)
    : name(std::move(subsystemName)), logger(std::move(logger)) {}

void NotificationLoop::run(zmqlayer::SubscribeSocket& socket, const std::atomic<bool>& cancel,
                           const Sink& sink) const {
    zmqlayer::SubscriberLoop::Handlers handlers;
    handlers.frame = sink;
    // This handler and the two below reach the name and the logger source through this object, so
    // it must live until run returns.
    handlers.skipped = [this](std::size_t size) {
        logger().warning(
            Poco::format("[%s] notification frame skipped (%s bytes)", name, std::to_string(size)));
    };
    handlers.error = [this](const std::string& what) {
        logger().error(Poco::format("[%s] notification receive error: %s", name, what));
    };
    handlers.ended = [this](const std::error_code& reason) {
        logger().error(
            Poco::format("[%s] runActivity asio error: [%d] %s", name, reason.value(), reason.message()));
    };
    zmqlayer::SubscriberLoop(socket, cancel, std::move(handlers)).run();
}
