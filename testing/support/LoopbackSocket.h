#pragma once

#include <chrono>

namespace testsupport {

// A TCP socket bound to a free port on 127.0.0.1 for the object's lifetime, so no other process
// takes the port meanwhile. One that does not listen refuses every connect; a listening one tells
// whether somebody connected.
class LoopbackSocket {
public:
    enum class Mode { Refusing, Listening };

    explicit LoopbackSocket(Mode mode);
    ~LoopbackSocket();
    LoopbackSocket(const LoopbackSocket&) = delete;
    LoopbackSocket& operator=(const LoopbackSocket&) = delete;

    int port() const;
    // A connection waits to be accepted, or arrives within the wait.
    bool connectionPending(std::chrono::milliseconds wait) const;

private:
    int _fd;
    int _port = 0;
};

}  // namespace testsupport
