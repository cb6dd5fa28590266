#pragma once

#include <string>
#include <vector>
#include <zmq.hpp>

#include "Protocol/zmq/ZmqContext.h"

// A bare request socket that can send any framing; its waits only guard against a hang.
class RawRequester {
public:
    explicit RawRequester(int port) : _socket(zmqlayer::ZmqContext::instance(), zmq::socket_type::req) {
        _socket.set(zmq::sockopt::linger, 0);
        _socket.set(zmq::sockopt::rcvtimeo, 10000);
        _socket.connect("tcp://127.0.0.1:" + std::to_string(port));
    }

    // Sends the parts as one message; returns the reply's parts (none on a hang).
    std::vector<std::string> exchange(const std::vector<std::string>& parts) {
        for (std::size_t i = 0; i < parts.size(); ++i)
            _socket.send(zmq::buffer(parts[i]),
                         i + 1 < parts.size() ? zmq::send_flags::sndmore : zmq::send_flags::none);
        std::vector<std::string> reply;
        for (bool more = true; more;) {
            zmq::message_t part;
            if (!_socket.recv(part)) break;
            reply.push_back(part.to_string());
            more = part.more();
        }
        return reply;
    }

private:
    zmq::socket_t _socket;
};
