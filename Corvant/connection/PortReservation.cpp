/*
 * Finds two free loopback ports by binding one probe socket to port 0 for each and reading back
 * what the kernel assigned. The sockets stay open from construction to destruction, and ports()
 * asks them again on each call instead of storing the numbers.
 */
#include "Corvant/connection/PortReservation.h"

#include <Poco/Error.h>
#include <Poco/Exception.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "Corvant/connection/LoopbackAddress.h"

PortReservation::PortReservation() {
    // Both sockets are bound at the same time, so the system gives them different ports.
    _requestFd = reserve();
    // The destructor does not run for an object whose constructor throws, so the first socket has
    // to be closed here.
    try {
        _publisherFd = reserve();
    } catch (...) {
        ::close(_requestFd);
        throw;
    }
}

PortReservation::~PortReservation() {
    ::close(_publisherFd);
    ::close(_requestFd);
}

std::pair<std::uint16_t, std::uint16_t> PortReservation::ports() const {
    return {portOf(_requestFd), portOf(_publisherFd)};
}

int PortReservation::reserve() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        throw Poco::ApplicationException("Cannot create a port probe socket", Poco::Error::getMessage(errno));
    const int on = 1;
    const sockaddr_in address = zmqlayer::loopbackAddress(0);
    if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        throw Poco::ApplicationException("Cannot bind server ports");
    }
    return fd;
}

std::uint16_t PortReservation::portOf(int fd) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw Poco::ApplicationException("Cannot bind server ports");
    // The kernel reports the port in network byte order.
    return ntohs(address.sin_port);
}
