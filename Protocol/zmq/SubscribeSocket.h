#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <zmq.hpp>

namespace zmqlayer {

// A subscription to every frame of a publish socket, received with a bounded wait. Frames that
// are too long, and messages of more than one part, are taken off the socket and reported as skipped.
class SubscribeSocket {
public:
    static constexpr std::size_t kMaxFrameSize = 1048576;

    struct Received {
        enum class Status { Frame, Skipped, TimedOut };
        Status status = Status::TimedOut;
        std::string frame;     // the text, for Status::Frame
        std::size_t size = 0;  // bytes over all parts, for Status::Frame and Status::Skipped
    };

    // Connects to a ZeroMQ endpoint such as "tcp://127.0.0.1:9924" without waiting for the publisher.
    explicit SubscribeSocket(const std::string& endpoint);

    SubscribeSocket(const SubscribeSocket&) = delete;
    SubscribeSocket& operator=(const SubscribeSocket&) = delete;

    // Waits at most `wait` for the next message. Raises zmq::error_t on a socket error, with ETERM
    // once the context is terminated.
    Received receive(std::chrono::milliseconds wait);

private:
    zmq::socket_t _socket;
};

}  // namespace zmqlayer
