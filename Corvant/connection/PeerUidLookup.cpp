#include "Corvant/connection/PeerUidLookup.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include "Protocol/zmq/TcpDiagnostics.h"

namespace zmqlayer {

namespace {

bool ipv4Name(int fd, sockaddr_in& address, int (*getName)(int, sockaddr*, socklen_t*)) {
    socklen_t length = sizeof address;
    return getName(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0 && length == sizeof address &&
           address.sin_family == AF_INET;
}

}  // namespace

PeerUidLookup::PeerUidLookup() : PeerUidLookup(tcpdiag::openKernelSocket()) {}

// A socket on which an answer could be awaited for ever is not used: every lookup then finds nobody,
// and every request is refused.
PeerUidLookup::PeerUidLookup(int diagnostics) : _netlink(tcpdiag::withReplyBound(diagnostics, kReplyBound)) {}

PeerUidLookup::~PeerUidLookup() {
    if (_netlink >= 0) ::close(_netlink);
}

std::optional<uid_t> PeerUidLookup::uidOf(int fd) {
    sockaddr_in peer{}, server{};
    if (_netlink < 0 || fd < 0 || !ipv4Name(fd, peer, getpeername) || !ipv4Name(fd, server, getsockname))
        return std::nullopt;

    // The far end's own socket: its local end is our peer, its remote end is us.
    inet_diag_sockid id{};
    id.idiag_sport = peer.sin_port;
    id.idiag_dport = server.sin_port;
    id.idiag_src[0] = peer.sin_addr.s_addr;
    id.idiag_dst[0] = server.sin_addr.s_addr;
    const auto row = tcpdiag::ask(_netlink, ++_sequence, id);
    // A listener on the peer's port would also answer the question; only the connection itself counts,
    // and only while a descriptor holds it (a closing socket shows uid 0 and no inode).
    if (!row || row->idiag_state != TCP_ESTABLISHED || row->idiag_inode == 0 ||
        row->id.idiag_dport != server.sin_port || row->id.idiag_dst[0] != server.sin_addr.s_addr)
        return std::nullopt;
    return static_cast<uid_t>(row->idiag_uid);
}

}  // namespace zmqlayer
