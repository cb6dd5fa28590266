#include "Protocol/zmq/listenerOwner.h"

#include <netinet/tcp.h>
#include <unistd.h>

#include "Protocol/zmq/TcpDiagnostics.h"

namespace zmqlayer {

std::optional<uid_t> listenerOwner(const sockaddr_in& address) {
    const int netlink = tcpdiag::withReplyBound(tcpdiag::openKernelSocket(), kListenerOwnerReplyBound);
    if (netlink < 0) return std::nullopt;
    // A segment from nowhere (0.0.0.0:0) to the address matches no connection, so the kernel answers
    // with the listener it would hand a new connection to.
    inet_diag_sockid id{};
    id.idiag_sport = address.sin_port;
    id.idiag_src[0] = address.sin_addr.s_addr;
    const auto row = tcpdiag::ask(netlink, 1, id);
    ::close(netlink);
    if (!row || row->idiag_state != TCP_LISTEN || row->id.idiag_sport != address.sin_port)
        return std::nullopt;
    return static_cast<uid_t>(row->idiag_uid);
}

}  // namespace zmqlayer
