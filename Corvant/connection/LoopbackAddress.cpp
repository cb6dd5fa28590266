/*
 * Builds IPv4 loopback socket addresses, with address and port in network byte order.
 */
#include "Corvant/connection/LoopbackAddress.h"

#include <arpa/inet.h>

namespace zmqlayer {

sockaddr_in loopbackAddress(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

std::optional<sockaddr_in> ipv4LoopbackAddress(const std::string& text, std::uint16_t port) {
    sockaddr_in address = loopbackAddress(port);
    if (::inet_pton(AF_INET, text.c_str(), &address.sin_addr) != 1 ||
        (ntohl(address.sin_addr.s_addr) >> 24) != 127)
        return std::nullopt;
    return address;
}

}  // namespace zmqlayer
