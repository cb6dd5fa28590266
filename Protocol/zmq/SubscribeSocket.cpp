/*
 * Takes messages from a publisher and sorts each into a frame or a skipped message. The
 * constructor sets the socket up and tries to connect; until that succeeds, every receive tries
 * again before it polls, so a publisher that starts late is still found.
 */
#include "Protocol/zmq/SubscribeSocket.h"

#include <cstdint>
#include <utility>

#include "Protocol/zmq/FrameLimits.h"
#include "Protocol/zmq/MessageExtent.h"
#include "Protocol/zmq/ZmqContext.h"

namespace zmqlayer {

SubscribeSocket::SubscribeSocket(const std::string& endpoint, RefusalReport refused)
    : _socket(ZmqContext::instance(), zmq::socket_type::sub),
      _endpoint(endpoint),
      _refused(std::move(refused)) {
    _socket.set(zmq::sockopt::linger, 0);
    // No publisher can make the subscription take in a longer frame: one ends the connection unread.
    _socket.set(zmq::sockopt::maxmsgsize, static_cast<std::int64_t>(FrameLimits::kLargest));
    _socket.set(zmq::sockopt::subscribe, "");
    // Comes last because ZeroMQ applies maxmsgsize only to connections made after it is set.
    connectToOwnPublisher();
}

void SubscribeSocket::connectToOwnPublisher() {
    _connected = connectToOwnListener(_socket, _endpoint, [this](const std::string& why) {
        // Only a repeat of the latest reason is dropped: the reasons A, A, B are reported as A, B.
        if (why == _lastRefusal) return;
        _lastRefusal = why;
        if (_refused) _refused(why);
    });
}

SubscribeSocket::Received SubscribeSocket::receive(std::chrono::milliseconds wait) {
    if (!_connected) connectToOwnPublisher();
    Received received;
    zmq::pollitem_t item{_socket.handle(), 0, ZMQ_POLLIN, 0};
    zmq::message_t first;
    try {
        if (zmq::poll(&item, 1, wait) == 0 || !_socket.recv(first, zmq::recv_flags::dontwait))
            return received;
    } catch (const zmq::error_t& e) {
        // A signal cut the wait short; the caller simply waits again.
        if (e.num() == EINTR) return received;
        throw;
    }

    const auto extent = MessageExtent::takeRest(_socket, first);
    received.size = extent.bytes;
    // One part of 1048576 bytes is still a frame; one of 1048577 bytes, or two parts of 10 bytes,
    // is skipped.
    if (extent.parts != 1 || received.size > FrameLimits::kKept) {
        received.status = Received::Status::Skipped;
        return received;
    }
    received.status = Received::Status::Frame;
    received.frame = first.to_string();
    return received;
}

}  // namespace zmqlayer
