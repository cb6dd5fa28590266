/*
 * Holds a TCP socket bound to a loopback port from construction to destruction.
 */
#include "testing/support/LoopbackSocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace testsupport {

LoopbackSocket::LoopbackSocket(Mode mode) : _fd(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The zeroed address asks for port 0, which lets the kernel choose; getsockname then writes
    // the chosen port into the same struct.
    if (_fd < 0 || ::bind(_fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        (mode == Mode::Listening && ::listen(_fd, 4) != 0) ||
        ::getsockname(_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        // No destructor runs after a throwing constructor, so the descriptor is closed here.
        if (_fd >= 0) ::close(_fd);
        throw std::runtime_error("no loopback socket");
    }
    _port = ntohs(address.sin_port);
}

LoopbackSocket::~LoopbackSocket() { ::close(_fd); }

int LoopbackSocket::port() const { return _port; }

// Accepts nothing: a queued connection keeps the socket readable, so a second call sees it again.
bool LoopbackSocket::connectionPending(std::chrono::milliseconds wait) const {
    pollfd item{_fd, POLLIN, 0};
    return ::poll(&item, 1, static_cast<int>(wait.count())) == 1;
}

}  // namespace testsupport
