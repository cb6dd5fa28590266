/*
 * Polls a subscription and passes what arrives to the handlers, on the thread that calls run. Each
 * round takes at most one message, so the cancel flag is looked at between messages, and a
 * time-out merely leads to the next look.
 */
#include "Protocol/zmq/SubscriberLoop.h"

#include <thread>

namespace zmqlayer {

SubscriberLoop::SubscriberLoop(SubscribeSocket& socket, const std::atomic<bool>& cancel, Handlers handlers)
    : _socket(socket), _cancel(cancel), _handlers(std::move(handlers)) {}

void SubscriberLoop::run() {
    while (!_cancel) {
        try {
            receiveOne();
        } catch (const zmq::error_t& e) {
            // A terminated context does not come back, so retrying would fail forever.
            if (e.num() == ETERM) break;
            if (_handlers.error) _handlers.error(e.what());
            // A socket error may well repeat at once; keep the retries at the pace of the polls.
            std::this_thread::sleep_for(kPollInterval);
        } catch (const std::exception& e) {
            // No pause is needed after a handler's exception: its message is already off the
            // socket and does not come again.
            if (_handlers.error) _handlers.error(e.what());
        }
    }
    if (_handlers.ended) _handlers.ended(std::make_error_code(std::errc::operation_canceled));
}

void SubscriberLoop::receiveOne() {
    const auto received = _socket.receive(kPollInterval);
    switch (received.status) {
        case SubscribeSocket::Received::Status::Frame:
            if (_handlers.frame) _handlers.frame(received.frame);
            break;
        case SubscribeSocket::Received::Status::Skipped:
            if (_handlers.skipped) _handlers.skipped(received.size);
            break;
        case SubscribeSocket::Received::Status::TimedOut:
            break;
    }
}

}  // namespace zmqlayer
