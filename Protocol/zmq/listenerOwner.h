#pragma once

#include <netinet/in.h>
#include <sys/types.h>

#include <chrono>
#include <optional>

namespace zmqlayer {

// How long the kernel's answer to listenerOwner is awaited.
constexpr std::chrono::milliseconds kListenerOwnerReplyBound{1000};

// The user owning the TCP socket that a connection to the IPv4 address and port would reach: the one
// listening there, or on every address at that port. Empty when nobody listens there (a socket that is
// only bound, or connected from that port, does not count) or the kernel gave no answer within
// kListenerOwnerReplyBound.
std::optional<uid_t> listenerOwner(const sockaddr_in& address);

}  // namespace zmqlayer
