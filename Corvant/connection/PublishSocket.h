#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <zmq.hpp>

namespace zmqlayer {

// A ZeroMQ publish socket that any thread may send on: sends are serialised, so each
// thread's frames leave in the order of its calls.
class PublishSocket {
public:
    PublishSocket();

    // Binds to a ZeroMQ endpoint such as "tcp://127.0.0.1:9924"; raises zmq::error_t on failure.
    void bind(const std::string& endpoint);

    // Sends the text as one frame; returns the number of bytes sent. Raises zmq::error_t on failure.
    std::size_t send(const std::string& frame);

private:
    std::mutex _sendMutex;
    zmq::socket_t _socket;
};

}  // namespace zmqlayer
