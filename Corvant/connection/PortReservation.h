#pragma once

#include <cstdint>
#include <utility>

// Two distinct free TCP ports on 127.0.0.1, the request port first and the publisher port second,
// held until the server's own sockets are listening on them.
//
// Each port stays bound to a socket of this object (address reuse on, never listening), so that
// the system hands neither to another process during start-up, while the server's listening
// sockets, which reuse addresses too, can still bind them. Released when the object ends.
class PortReservation {
public:
    // Raises Poco::ApplicationException when a socket cannot be made or bound.
    PortReservation();
    ~PortReservation();
    PortReservation(const PortReservation&) = delete;
    PortReservation& operator=(const PortReservation&) = delete;

    std::pair<std::uint16_t, std::uint16_t> ports() const;

private:
    // A socket bound to a port of the system's choice on 127.0.0.1.
    static int reserve();
    static std::uint16_t portOf(int fd);

    int _requestFd = -1;
    int _publisherFd = -1;
};
