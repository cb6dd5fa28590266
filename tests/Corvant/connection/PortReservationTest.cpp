/*
 * Checks that a reservation keeps its two ports from plain binders, lets listeners that reuse
 * addresses take them, and gives them up when it ends. The checks make real binds on loopback
 * through one helper, which closes its socket before it returns, so that one check does not hold a
 * port against the next.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

#include "Corvant/connection/LoopbackAddress.h"
#include "Corvant/connection/PortReservation.h"

namespace {

// Binds a fresh TCP socket to 127.0.0.1:port; with `listening`, it reuses addresses and listens,
// as the server's sockets do. True when both succeed.
bool bindsAndListens(std::uint16_t port, bool reuseAddress, bool listening) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const int on = 1;
    const sockaddr_in address = zmqlayer::loopbackAddress(port);
    // The order matters: address reuse has to be set before bind, which is when the kernel
    // considers it.
    const bool bound = (!reuseAddress || ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0) &&
                       ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
                       (!listening || ::listen(fd, 1) == 0);
    ::close(fd);
    return bound;
}

TEST(PortReservation, HoldsTwoPortsAgainstOthersButLetsTheServersListenersBindThem) {
    const PortReservation reservation;
    const auto [request, publisher] = reservation.ports();
    EXPECT_NE(request, 0);
    EXPECT_NE(publisher, 0);
    EXPECT_NE(request, publisher);
    for (const std::uint16_t port : {request, publisher}) {
        EXPECT_FALSE(bindsAndListens(port, false, false)) << port;
        EXPECT_TRUE(bindsAndListens(port, true, true)) << port;
    }
}

TEST(PortReservation, ReleasesItsPortsWhenItEnds) {
    // Declared outside the block, so that the number outlives the reservation.
    std::uint16_t request = 0;
    {
        const PortReservation reservation;
        request = reservation.ports().first;
    }
    // Binds without address reuse, which a port still reserved would refuse, as the test above
    // shows.
    EXPECT_TRUE(bindsAndListens(request, false, true));
}

}  // namespace
