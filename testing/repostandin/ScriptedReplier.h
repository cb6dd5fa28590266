#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>
#include <zmq.hpp>

// A request endpoint on a free loopback port that answers each request frame with what a script
// says, or not at all, and keeps every frame it received. Lets tests see the exact bytes a client
// sends and feed it any reply, including none.
class ScriptedReplier {
public:
    // The reply to a request frame; nothing leaves the request unanswered.
    using Script = std::function<std::optional<std::string>(const std::string& request)>;
    // The publisher port a client of the stand-in is given: nothing is published there.
    static constexpr unsigned short noPublisher = 1;

    explicit ScriptedReplier(Script script);
    ~ScriptedReplier();
    ScriptedReplier(const ScriptedReplier&) = delete;
    ScriptedReplier& operator=(const ScriptedReplier&) = delete;

    int port() const { return _port; }
    std::vector<std::string> received() const;

private:
    void serve();

    Script _script;
    zmq::socket_t _socket;
    int _port = 0;
    mutable std::mutex _mutex;
    std::vector<std::string> _received;
    std::atomic<bool> _stop{false};
    std::thread _thread;
};
