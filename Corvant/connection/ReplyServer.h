#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <zmq.hpp>

#include "Corvant/connection/ReceivedRequest.h"

namespace zmqlayer {

// A reply socket bound to a loopback port and the loop that answers each message on it.
// The owner runs `run` on a thread of its own, and ends it with `stop` and a join.
class ReplyServer {
public:
    // Turns one received message into the reply text; an empty text is sent as an empty frame.
    using Handler = std::function<std::string(const ReceivedRequest&)>;

    // Binds to "tcp://127.0.0.1:<port>" (port 0: a free port); raises zmq::error_t on failure.
    ReplyServer(int port, Handler handler);

    ReplyServer(const ReplyServer&) = delete;
    ReplyServer& operator=(const ReplyServer&) = delete;

    // The bound port.
    int port() const;

    // Receives and answers messages until `stop` is called or the context is terminated. A message
    // already received is answered before the loop ends. An error raised by the handler, or a socket
    // error, ends the loop and is raised to the caller.
    void run();

    // Asks the loop to end; it notices within one poll interval. May be called from any thread.
    void stop();

    // True while `run` is receiving and no stop was asked for.
    bool is_available() const;

private:
    void receiveUntilStopped();
    void answerOne();

    Handler _handler;
    zmq::socket_t _socket;
    int _port = 0;
    std::atomic<bool> _stopRequested{false};
    std::atomic<bool> _running{false};
};

}  // namespace zmqlayer
