#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>

namespace zmqlayer {

// Finds the user owning the far end of a local TCP connection, from the kernel's socket table.
// Verdicts are cached per connection: keyed on the server-side socket's inode together with the
// peer's address and port, so a port reused by another user never inherits an earlier answer.
class PeerUidLookup {
public:
    // `fd` is the server side of an IPv4 TCP connection (a reply socket's ZMQ_SRCFD). Empty when
    // the peer's row is not found in state ESTABLISHED with an inode, or `fd` is no such socket.
    std::optional<uid_t> uidOf(int fd);

private:
    using Key = std::tuple<ino_t, std::uint32_t, std::uint16_t>;

    std::mutex _cacheMutex;
    std::map<Key, uid_t> _cache;
};

}  // namespace zmqlayer
