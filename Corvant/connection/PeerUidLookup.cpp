#include "Corvant/connection/PeerUidLookup.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace zmqlayer {

namespace {
// A long-running server sees one entry per client connection; past this many the cache starts over.
constexpr std::size_t kCacheLimit = 4096;
constexpr const char* kEstablished = "01";

// The kernel's form of an IPv4 endpoint in /proc/net/tcp: the address word as stored, then the port.
std::string procForm(const sockaddr_in& address) {
    char text[16];
    std::snprintf(text, sizeof text, "%08X:%04X", static_cast<unsigned>(address.sin_addr.s_addr),
                  static_cast<unsigned>(ntohs(address.sin_port)));
    return text;
}

bool ipv4Name(int fd, sockaddr_in& address, int (*getName)(int, sockaddr*, socklen_t*)) {
    socklen_t length = sizeof address;
    return getName(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0 && length == sizeof address &&
           address.sin_family == AF_INET;
}

// The uid of the row whose local end is `local` and remote end is `remote`.
std::optional<uid_t> uidFromTable(const std::string& local, const std::string& remote) {
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);  // column titles
    while (std::getline(table, line)) {
        std::istringstream row(line);
        std::string slot, rowLocal, rowRemote, state, queues, timer, retransmits;
        unsigned long uid = 0, timeout = 0, inode = 0;
        if (!(row >> slot >> rowLocal >> rowRemote >> state >> queues >> timer >> retransmits >> uid >>
              timeout >> inode))
            continue;
        // A closing connection has lost its inode and shows uid 0.
        if (rowLocal == local && rowRemote == remote && state == kEstablished && inode != 0)
            return static_cast<uid_t>(uid);
    }
    return std::nullopt;
}
}  // namespace

std::optional<uid_t> PeerUidLookup::uidOf(int fd) {
    struct stat status {};
    sockaddr_in peer{}, server{};
    if (fstat(fd, &status) != 0 || !S_ISSOCK(status.st_mode) || !ipv4Name(fd, peer, getpeername) ||
        !ipv4Name(fd, server, getsockname))
        return std::nullopt;

    const Key key{status.st_ino, peer.sin_addr.s_addr, peer.sin_port};
    {
        std::lock_guard<std::mutex> lock(_cacheMutex);
        const auto cached = _cache.find(key);
        if (cached != _cache.end()) return cached->second;
    }

    const auto uid = uidFromTable(procForm(peer), procForm(server));
    if (uid) {
        std::lock_guard<std::mutex> lock(_cacheMutex);
        if (_cache.size() >= kCacheLimit) _cache.clear();
        _cache.emplace(key, *uid);
    }
    return uid;
}

}  // namespace zmqlayer
