#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <string>

namespace zmqlayer {

// 127.0.0.1 at the port (0: any free one), as bind and connect take it.
sockaddr_in loopbackAddress(std::uint16_t port);

// "tcp://127.0.0.1:<port>", the same address as ZeroMQ writes it.
std::string loopbackEndpoint(int port);

}  // namespace zmqlayer
