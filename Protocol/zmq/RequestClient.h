#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <zmq.hpp>

namespace zmqlayer {

// The client end of a request/reply exchange with a server on a loopback port. Every request is
// bounded: when no reply comes in time the socket is replaced, so the next request starts clean.
// Not for concurrent use: one request at a time.
class RequestClient {
public:
    // Connects to "tcp://127.0.0.1:<port>" without waiting for the server.
    RequestClient(int port, std::chrono::milliseconds timeout,
                  std::optional<std::chrono::milliseconds> sendBound = std::nullopt);

    RequestClient(const RequestClient&) = delete;
    RequestClient& operator=(const RequestClient&) = delete;

    // Sends the text as one frame and returns the reply frame. Empty when the send and the reply
    // together took longer than the time-out (a reply frame over FrameLimits::kLargest never comes),
    // or the reply was not exactly one frame.
    std::optional<std::string> request(const std::string& frame);
    // Whether the last request got no reply in time: nobody took it within the send bound, or no
    // reply came within the time-out.
    bool timedOut() const { return _timedOut; }

private:
    void connect();

    std::string _endpoint;
    std::chrono::milliseconds _timeout;
    std::optional<std::chrono::milliseconds> _sendBound;
    zmq::socket_t _socket;
    bool _timedOut = false;
};

}  // namespace zmqlayer
