#pragma once

#include <linux/inet_diag.h>

#include <chrono>
#include <cstdint>
#include <optional>

namespace zmqlayer {

// Questions about one IPv4 TCP socket at a time to the kernel's socket diagnostics, on a netlink
// datagram socket its caller owns. The kernel finds the socket as it would for a segment sent from the
// id's remote end to its local end: the connection with exactly those ends, else the socket listening
// at the local end. A question costs one message each way, however many sockets the machine has.
namespace tcpdiag {

// A new socket to the kernel's socket diagnostics, or -1.
int openKernelSocket();

// `netlink` made ready for questions: an answer is awaited at most `bound`. A socket on which an
// answer could be awaited for ever is not used: it is closed and -1 returned, as for -1.
int withReplyBound(int netlink, std::chrono::milliseconds bound);

// The kernel's row for the socket `id` names. Empty when the kernel knows no such socket, the answer
// is not a row, or none came within the bound. `sequence` tells this question's answer from late
// answers to earlier ones, which are skipped.
std::optional<inet_diag_msg> ask(int netlink, std::uint32_t sequence, const inet_diag_sockid& id);

}  // namespace tcpdiag

}  // namespace zmqlayer
