#pragma once

#include <netinet/in.h>

#include <cstdint>

namespace zmqlayer {

// 127.0.0.1 at the port (0: any free one), as bind and connect take it.
sockaddr_in loopbackAddress(std::uint16_t port);

}  // namespace zmqlayer
