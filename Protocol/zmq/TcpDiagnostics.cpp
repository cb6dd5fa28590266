/*
 * Asks the kernel about one TCP socket over netlink. A caller opens a socket, passes it through
 * the step that sets the receive timeout, then sends questions on it and closes it itself. A
 * descriptor of -1 may be handed down the whole chain, so a failure at the start surfaces as an
 * empty answer at the end.
 */
#include "Protocol/zmq/TcpDiagnostics.h"

#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>

namespace zmqlayer::tcpdiag {

namespace {

// Header and request lie back to back and go out as one datagram, so sizeof the struct is the
// message length.
struct DiagRequest {
    nlmsghdr header;
    inet_diag_req_v2 request;
};

}  // namespace

int openKernelSocket() { return ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG); }

int withReplyBound(int netlink, std::chrono::milliseconds bound) {
    const auto micro = std::chrono::duration_cast<std::chrono::microseconds>(bound);
    // The microsecond part must stay below one million or setsockopt refuses it: 1500 ms becomes 1
    // s and 500000 us. The bound must be above zero, since a zero timeval means waiting without
    // limit.
    const timeval timeout{static_cast<time_t>(micro.count() / 1000000),
                          static_cast<suseconds_t>(micro.count() % 1000000)};
    if (netlink >= 0 && ::setsockopt(netlink, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) != 0) {
        ::close(netlink);
        return -1;
    }
    return netlink;
}

std::optional<inet_diag_msg> ask(int netlink, std::uint32_t sequence, const inet_diag_sockid& id) {
    DiagRequest message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST;
    message.header.nlmsg_seq = sequence;
    message.request.sdiag_family = AF_INET;
    message.request.sdiag_protocol = IPPROTO_TCP;
    message.request.idiag_states = ~0u;
    message.request.id = id;
    // Written after the id is copied, so a cookie left in the caller's id cannot make the kernel
    // reject the match.
    message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

    // An unconnected netlink socket sends to the kernel.
    if (netlink < 0 || ::send(netlink, &message, sizeof message, 0) != static_cast<ssize_t>(sizeof message))
        return std::nullopt;

    // Aligned because the bytes are read in place as an nlmsghdr.
    alignas(nlmsghdr) char buffer[8192];
    for (;;) {
        const ssize_t received = ::recv(netlink, buffer, sizeof buffer, 0);
        if (received < 0 && errno == EINTR) continue;
        // A receive that timed out returns -1 and ends here too.
        if (received < static_cast<ssize_t>(sizeof(nlmsghdr))) return std::nullopt;
        const auto* reply = reinterpret_cast<const nlmsghdr*>(buffer);
        // An answer to an earlier question that timed out on our side is skipped.
        if (reply->nlmsg_seq != sequence) continue;
        if (reply->nlmsg_type != SOCK_DIAG_BY_FAMILY || !NLMSG_OK(reply, static_cast<unsigned>(received)) ||
            reply->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
            return std::nullopt;  // most often NLMSG_ERROR: no such socket
        return *static_cast<const inet_diag_msg*>(NLMSG_DATA(reply));
    }
}

}  // namespace zmqlayer::tcpdiag
