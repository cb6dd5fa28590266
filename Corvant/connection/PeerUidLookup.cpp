#include "Corvant/connection/PeerUidLookup.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zmqlayer {

namespace {

bool ipv4Name(int fd, sockaddr_in& address, int (*getName)(int, sockaddr*, socklen_t*)) {
    socklen_t length = sizeof address;
    return getName(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0 && length == sizeof address &&
           address.sin_family == AF_INET;
}

struct DiagRequest {
    nlmsghdr header;
    inet_diag_req_v2 request;
};

}  // namespace

PeerUidLookup::PeerUidLookup()
    : PeerUidLookup(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG)) {}

PeerUidLookup::PeerUidLookup(int diagnostics) : _netlink(diagnostics) {
    const auto bound = std::chrono::duration_cast<std::chrono::microseconds>(kReplyBound);
    const timeval timeout{static_cast<time_t>(bound.count() / 1000000),
                          static_cast<suseconds_t>(bound.count() % 1000000)};
    // A socket on which an answer could be awaited for ever is not used: every lookup then finds
    // nobody, and every request is refused.
    if (_netlink >= 0 && ::setsockopt(_netlink, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) != 0) {
        ::close(_netlink);
        _netlink = -1;
    }
}

PeerUidLookup::~PeerUidLookup() {
    if (_netlink >= 0) ::close(_netlink);
}

std::optional<uid_t> PeerUidLookup::uidOf(int fd) {
    sockaddr_in peer{}, server{};
    if (_netlink < 0 || fd < 0 || !ipv4Name(fd, peer, getpeername) || !ipv4Name(fd, server, getsockname))
        return std::nullopt;

    // The far end's own socket: its local end is our peer, its remote end is us.
    DiagRequest message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST;
    message.header.nlmsg_seq = ++_sequence;
    message.request.sdiag_family = AF_INET;
    message.request.sdiag_protocol = IPPROTO_TCP;
    message.request.idiag_states = ~0u;
    message.request.id.idiag_sport = peer.sin_port;
    message.request.id.idiag_dport = server.sin_port;
    message.request.id.idiag_src[0] = peer.sin_addr.s_addr;
    message.request.id.idiag_dst[0] = server.sin_addr.s_addr;
    message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

    // An unconnected netlink socket sends to the kernel.
    if (::send(_netlink, &message, sizeof message, 0) != static_cast<ssize_t>(sizeof message))
        return std::nullopt;

    alignas(nlmsghdr) char buffer[8192];
    for (;;) {
        const ssize_t received = ::recv(_netlink, buffer, sizeof buffer, 0);
        if (received < 0 && errno == EINTR) continue;
        if (received < static_cast<ssize_t>(sizeof(nlmsghdr))) return std::nullopt;
        const auto* reply = reinterpret_cast<const nlmsghdr*>(buffer);
        // An answer to an earlier query that timed out on our side is skipped.
        if (reply->nlmsg_seq != _sequence) continue;
        if (reply->nlmsg_type != SOCK_DIAG_BY_FAMILY || !NLMSG_OK(reply, static_cast<unsigned>(received)) ||
            reply->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
            return std::nullopt;  // most often NLMSG_ERROR: no such connection
        const auto* row = static_cast<const inet_diag_msg*>(NLMSG_DATA(reply));
        // A listener on the peer's port would also answer the query; only the connection itself counts,
        // and only while a descriptor holds it (a closing socket shows uid 0 and no inode).
        if (row->idiag_state != TCP_ESTABLISHED || row->idiag_inode == 0 ||
            row->id.idiag_dport != server.sin_port || row->id.idiag_dst[0] != server.sin_addr.s_addr)
            return std::nullopt;
        return static_cast<uid_t>(row->idiag_uid);
    }
}

}  // namespace zmqlayer
