#include "Corvant/connection/PublishSocket.h"

#include "Protocol/zmq/ZmqContext.h"

namespace zmqlayer {

namespace {
// Long enough for the last frames to reach connected subscribers, short enough never to hold up exit.
constexpr int kLingerMs = 500;
}  // namespace

PublishSocket::PublishSocket() : _socket(ZmqContext::instance(), zmq::socket_type::pub) {
    _socket.set(zmq::sockopt::linger, kLingerMs);
}

void PublishSocket::bind(const std::string& endpoint) {
    std::lock_guard<std::mutex> lock(_sendMutex);
    _socket.bind(endpoint);
}

std::size_t PublishSocket::send(const std::string& frame) {
    std::lock_guard<std::mutex> lock(_sendMutex);
    // A publish socket never blocks: frames beyond a subscriber's high-water mark are dropped.
    const auto sent = _socket.send(zmq::buffer(frame), zmq::send_flags::none);
    return sent.value_or(0);
}

}  // namespace zmqlayer
