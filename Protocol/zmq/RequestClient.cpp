#include "Protocol/zmq/RequestClient.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "Protocol/zmq/FrameLimits.h"
#include "Protocol/zmq/MessageExtent.h"
#include "Protocol/zmq/ZmqContext.h"
#include "Protocol/zmq/loopbackEndpoint.h"

namespace zmqlayer {

namespace {
using Clock = std::chrono::steady_clock;

// The longest wait before a request looks again whether it was abandoned.
constexpr std::chrono::milliseconds abandonCheck{50};

// Waits until the socket is ready for `events`; false once the deadline passes or the request is
// abandoned.
bool waitFor(zmq::socket_t& socket, short events, Clock::time_point deadline,
             const std::atomic<bool>& abandoned) {
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0 || abandoned) return false;
        zmq::pollitem_t item{socket.handle(), 0, events, 0};
        try {
            if (zmq::poll(&item, 1, std::min(left, abandonCheck)) > 0) return true;
        } catch (const zmq::error_t& e) {
            if (e.num() != EINTR) throw;
        }
    }
}
}  // namespace

RequestClient::RequestClient(int port, std::chrono::milliseconds timeout,
                             std::optional<std::chrono::milliseconds> sendBound, RefusalReport refused)
    : _endpoint(loopbackEndpoint(port)),
      _timeout(timeout),
      _sendBound(sendBound),
      _refused(std::move(refused)) {}

bool RequestClient::connect() {
    _socket = zmq::socket_t(ZmqContext::instance(), zmq::socket_type::req);
    // Nothing a client sends is worth waiting for at close: a pending request just dies with it.
    _socket.set(zmq::sockopt::linger, 0);
    // Whoever listens on the port (a stranger, when the run file is stale) cannot make the client
    // take in a longer frame: one ends the connection unread, and the request fails unanswered.
    _socket.set(zmq::sockopt::maxmsgsize, static_cast<std::int64_t>(FrameLimits::kLargest));
    if (_sendBound) _socket.set(zmq::sockopt::immediate, 1);
    if (connectToOwnListener(_socket, _endpoint, _refused)) return true;
    _socket.close();
    return false;
}

std::optional<std::string> RequestClient::request(const std::string& frame) {
    const auto start = Clock::now();
    const auto deadline = start + _timeout;
    const auto sendDeadline = _sendBound ? std::min(deadline, start + *_sendBound) : deadline;
    zmq::message_t reply;
    _timedOut = false;
    if (!_abandoned && (_socket || connect()) && waitFor(_socket, ZMQ_POLLOUT, sendDeadline, _abandoned) &&
        _socket.send(zmq::buffer(frame), zmq::send_flags::dontwait) &&
        waitFor(_socket, ZMQ_POLLIN, deadline, _abandoned) &&
        _socket.recv(reply, zmq::recv_flags::dontwait)) {
        if (MessageExtent::takeRest(_socket, reply).parts != 1) return std::nullopt;
        return reply.to_string();
    }
    _timedOut = true;
    // A request socket that sent and got no reply can send nothing more: the next request starts over.
    _socket.close();
    return std::nullopt;
}

}  // namespace zmqlayer
