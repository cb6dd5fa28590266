#pragma once

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <zmq.hpp>

#include "Protocol/zmq/connectToOwnListener.h"

namespace zmqlayer {

// The client end of a request/reply exchange with a server on a loopback port. Every request is
// bounded: when no reply comes in time the socket is given up, so the next request starts clean.
// A socket connects at the first request, and again at the first after a time-out, each time only
// to a listener of this process's user (connectToOwnListener). Not for concurrent use: one request at
// a time, except `abandon`, which any thread may call.
class RequestClient {
public:
    // Sends to "tcp://127.0.0.1:<port>"; `refused` hears why a request found no server there.
    RequestClient(int port, std::chrono::milliseconds timeout,
                  std::optional<std::chrono::milliseconds> sendBound = std::nullopt,
                  RefusalReport refused = {});

    RequestClient(const RequestClient&) = delete;
    RequestClient& operator=(const RequestClient&) = delete;

    // Sends the text as one frame and returns the reply frame. Empty at once when no server of this
    // user listens at the port; empty when the send and the reply together took longer than the
    // time-out (a reply frame over FrameLimits::kLargest never comes), or the reply was not exactly
    // one frame.
    std::optional<std::string> request(const std::string& frame);
    // Whether the last request got no reply in time: no server of this user was there to take it,
    // nobody took it within the send bound, or no reply came within the time-out.
    bool timedOut() const { return _timedOut; }
    // The request under way, and every later one, fails soon as one that got no reply: for a server
    // that has announced its stop, whose replies would never come.
    void abandon() { _abandoned = true; }

private:
    // A new socket connected to the port, or none when the listener there is not this user's.
    bool connect();

    std::string _endpoint;
    std::chrono::milliseconds _timeout;
    std::optional<std::chrono::milliseconds> _sendBound;
    RefusalReport _refused;
    zmq::socket_t _socket;  // none until the first request, and after a time-out
    bool _timedOut = false;
    std::atomic<bool> _abandoned{false};
};

}  // namespace zmqlayer
