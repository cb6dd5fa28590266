#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <optional>
#include <string>

namespace zmqlayer {

// 127.0.0.1 at the port (0: any free one), as bind and connect take it.
sockaddr_in loopbackAddress(std::uint16_t port);

// The address written in dotted form at the port, when it is an IPv4 loopback address (127.0.0.0/8);
// none for any other text.
std::optional<sockaddr_in> ipv4LoopbackAddress(const std::string& text, std::uint16_t port);

}  // namespace zmqlayer
