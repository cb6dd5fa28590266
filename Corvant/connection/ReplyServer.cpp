#include "Corvant/connection/ReplyServer.h"

#include <chrono>
#include <string>
#include <string_view>

#include "Protocol/zmq/MessageExtent.h"
#include "Protocol/zmq/ZmqContext.h"
#include "Protocol/zmq/boundPort.h"

namespace zmqlayer {

namespace {
constexpr int kLingerMs = 500;
constexpr std::chrono::milliseconds kPollInterval{50};
}  // namespace

ReplyServer::ReplyServer(int port, Handler handler)
    : _handler(std::move(handler)), _socket(ZmqContext::instance(), zmq::socket_type::rep) {
    _socket.set(zmq::sockopt::linger, kLingerMs);
    _socket.bind("tcp://127.0.0.1:" + std::to_string(port));
    _port = boundPort(_socket);
}

int ReplyServer::port() const { return _port; }

void ReplyServer::run() {
    _running = true;
    try {
        receiveUntilStopped();
    } catch (...) {
        _running = false;
        throw;
    }
    _running = false;
}

void ReplyServer::receiveUntilStopped() {
    while (!_stopRequested) {
        try {
            zmq::pollitem_t item{_socket.handle(), 0, ZMQ_POLLIN, 0};
            if (zmq::poll(&item, 1, kPollInterval) > 0) answerOne();
        } catch (const zmq::error_t& e) {
            if (e.num() == ETERM) return;
            if (e.num() != EINTR) throw;
        }
    }
}

void ReplyServer::stop() { _stopRequested = true; }

bool ReplyServer::is_available() const { return _running && !_stopRequested; }

void ReplyServer::answerOne() {
    zmq::message_t first;
    if (!_socket.recv(first, zmq::recv_flags::dontwait)) return;

    ReceivedRequest request;
    // The descriptor is only known while the first part is held; -1 when the transport has none.
    request.peerFd = zmq_msg_get(first.handle(), ZMQ_SRCFD);
    const auto extent = MessageExtent::takeRest(_socket, first);
    request.frameCount = extent.parts;
    request.totalSize = extent.bytes;
    request.firstFrame = std::string_view(static_cast<const char*>(first.data()), first.size());

    const std::string reply = _handler(request);
    (void)_socket.send(zmq::buffer(reply), zmq::send_flags::none);
}

}  // namespace zmqlayer
