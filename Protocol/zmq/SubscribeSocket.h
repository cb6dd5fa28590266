#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <zmq.hpp>

#include "Protocol/zmq/FrameLimits.h"

namespace zmqlayer {

// A subscription to every frame of a publish socket, received with a bounded wait. Frames longer
// than FrameLimits::kKept, and messages of more than one part, are taken off the socket and reported
// as skipped. A frame longer than FrameLimits::kLargest is not taken in at all: it ends the
// connection, which ZeroMQ does not make again after such a breach of its protocol.
class SubscribeSocket {
public:
    static constexpr std::size_t kMaxFrameSize = FrameLimits::kKept;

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
