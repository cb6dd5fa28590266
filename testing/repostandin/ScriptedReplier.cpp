/*
 * Answers requests on a router socket from a worker thread, passing each body to a script and
 * sending back what it returns. The constructor binds the socket and then starts the thread, which
 * alone uses the socket from then on. The request log is shared with callers under a mutex, and an
 * atomic flag ends the loop.
 */
#include "repostandin/ScriptedReplier.h"

#include <chrono>

#include "Protocol/zmq/ZmqContext.h"
#include "Protocol/zmq/boundPort.h"

ScriptedReplier::ScriptedReplier(Script script)
    : _script(std::move(script)), _socket(zmqlayer::ZmqContext::instance(), zmq::socket_type::router) {
    _socket.set(zmq::sockopt::linger, 0);
    _socket.bind("tcp://127.0.0.1:*");
    _port = zmqlayer::boundPort(_socket);
    _thread = std::thread([this] { serve(); });
}

ScriptedReplier::~ScriptedReplier() {
    // The loop sees the flag only between requests, so the join can last one 20 ms poll plus a
    // running script.
    _stop = true;
    _thread.join();
}

std::vector<std::string> ScriptedReplier::received() const {
    const std::lock_guard<std::mutex> lock(_mutex);
    return _received;
}

// A router sees each request as [peer, empty delimiter, body]; answering needs the first two back.
void ScriptedReplier::serve() {
    while (!_stop) {
        zmq::pollitem_t item{_socket.handle(), 0, ZMQ_POLLIN, 0};
        if (zmq::poll(&item, 1, std::chrono::milliseconds(20)) == 0) continue;
        std::vector<zmq::message_t> parts;
        do {
            parts.emplace_back();
            (void)_socket.recv(parts.back(), zmq::recv_flags::none);
        } while (parts.back().more());
        if (parts.size() != 3) continue;
        const std::string body = parts[2].to_string();
        {
            // The lock ends before the script runs, so a slow script does not block received().
            const std::lock_guard<std::mutex> lock(_mutex);
            _received.push_back(body);
        }
        const auto reply = _script(body);
        if (!reply) continue;
        _socket.send(parts[0], zmq::send_flags::sndmore);
        _socket.send(zmq::message_t(), zmq::send_flags::sndmore);
        _socket.send(zmq::buffer(*reply), zmq::send_flags::none);
    }
}
