#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <zmq.hpp>

#include "Protocol/zmq/FrameLimits.h"
#include "Protocol/zmq/connectToOwnListener.h"

namespace zmqlayer {

// A subscription to every frame of a publish socket, received with a bounded wait. Frames longer
// than FrameLimits::kKept, and messages of more than one part, are taken off the socket and reported
// as skipped. A frame longer than FrameLimits::kLargest is not taken in at all: it ends the
// connection. The socket connects only to a listener of this process's user (connectToOwnListener),
// once.
class SubscribeSocket {
public:
    static constexpr std::size_t kMaxFrameSize = FrameLimits::kKept;

    struct Received {
        enum class Status { Frame, Skipped, TimedOut };
        Status status = Status::TimedOut;
        std::string frame;     // the text, for Status::Frame
        std::size_t size = 0;  // bytes over all parts, for Status::Frame and Status::Skipped
    };

    // Subscribes to an endpoint such as "tcp://127.0.0.1:9924" without waiting for the publisher: the
    // socket connects as soon as the socket listening there is found to be this user's, here or at a
    // later receive. Until then nothing arrives, and `refused` hears why, once for each reason.
    explicit SubscribeSocket(const std::string& endpoint, RefusalReport refused = {});

    SubscribeSocket(const SubscribeSocket&) = delete;
    SubscribeSocket& operator=(const SubscribeSocket&) = delete;

    // Waits at most `wait` for the next message. Raises zmq::error_t on a socket error, with ETERM
    // once the context is terminated.
    Received receive(std::chrono::milliseconds wait);

private:
    // Connects when the listener at the endpoint is this user's; tells a reason not to that is new.
    void connectToOwnPublisher();

    zmq::socket_t _socket;
    std::string _endpoint;
    RefusalReport _refused;
    std::string _lastRefusal;
    bool _connected = false;
};

}  // namespace zmqlayer
