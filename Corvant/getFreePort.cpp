#include "Corvant/getFreePort.h"

#include <Poco/Error.h>
#include <Poco/Exception.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace {

/// An IPv4 TCP socket bound to a port the system picks on 127.0.0.1, closed when it ends.
class ProbeSocket {
public:
    ProbeSocket() : _fd(::socket(AF_INET, SOCK_STREAM, 0)) {
        if (_fd < 0)
            throw Poco::ApplicationException("Cannot create a port probe socket",
                                             Poco::Error::getMessage(errno));
    }
    ~ProbeSocket() { ::close(_fd); }
    ProbeSocket(const ProbeSocket&) = delete;
    ProbeSocket& operator=(const ProbeSocket&) = delete;

    /// Binds to 127.0.0.1 on a port of the system's choice; false when that fails.
    bool bindAnyPort() const {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = 0;
        return ::bind(_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }

    std::uint16_t port() const {
        sockaddr_in address{};
        socklen_t length = sizeof address;
        if (::getsockname(_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw Poco::ApplicationException("Cannot bind server ports");
        return ntohs(address.sin_port);
    }

private:
    int _fd;
};

}  // namespace

std::pair<std::uint16_t, std::uint16_t> getFreePort() {
    // Both sockets are bound at the same time, so the system gives them different ports.
    const ProbeSocket request;
    const ProbeSocket publisher;
    if (!request.bindAnyPort() || !publisher.bindAnyPort())
        throw Poco::ApplicationException("Cannot bind server ports");
    return {request.port(), publisher.port()};
}
