#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>

namespace zmqlayer {

// Finds the user owning the far end of a local TCP connection: one query to the kernel's socket
// diagnostics for exactly that connection, so the cost does not grow with the number of sockets.
// For one thread at a time.
class PeerUidLookup {
public:
    // How long an answer is awaited: the lookup runs on the only thread of an endpoint. Past it,
    // the user counts as unknown and the connection is refused.
    static constexpr std::chrono::milliseconds kReplyBound{1000};

    // Queries the kernel.
    PeerUidLookup();
    // Queries through this datagram socket, which it takes over: each query is sent on it as it
    // stands, and the answer awaited on it.
    explicit PeerUidLookup(int diagnostics);
    ~PeerUidLookup();
    PeerUidLookup(const PeerUidLookup&) = delete;
    PeerUidLookup& operator=(const PeerUidLookup&) = delete;

    // `fd` is the server side of an IPv4 TCP connection on this machine. Empty when the far end is
    // not found in state ESTABLISHED with an open descriptor (a closing peer has given up its
    // owner), `fd` is no such socket, or no answer came within kReplyBound.
    std::optional<uid_t> uidOf(int fd);

private:
    int _netlink;
    std::uint32_t _sequence = 0;
};

}  // namespace zmqlayer
