#include "Protocol/zmq/connectToOwnListener.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <cstdint>
#include <limits>
#include <optional>

#include "Protocol/zmq/listenerOwner.h"

namespace zmqlayer {

namespace {

// The address of "tcp://<IPv4 address>:<port>".
std::optional<sockaddr_in> tcpAddressOf(const std::string& endpoint) {
    const std::string scheme = "tcp://";
    const auto colon = endpoint.rfind(':');
    if (endpoint.compare(0, scheme.size(), scheme) != 0 || colon == std::string::npos ||
        colon < scheme.size())
        return std::nullopt;
    const std::string host = endpoint.substr(scheme.size(), colon - scheme.size());
    const std::string port = endpoint.substr(colon + 1);
    if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    const unsigned long number = std::stoul(port);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    if (number > UINT16_MAX || ::inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1)
        return std::nullopt;
    address.sin_port = htons(static_cast<std::uint16_t>(number));
    return address;
}

// Why the endpoint is not a server of this user, or nothing when it is one.
std::optional<std::string> refusalOf(const std::string& endpoint) {
    const auto address = tcpAddressOf(endpoint);
    if (!address) return "it is no TCP endpoint of an IPv4 address";
    const auto owner = listenerOwner(*address);
    if (!owner) return "nothing listens there";
    const uid_t user = ::geteuid();
    if (*owner != user)
        return "its listening socket belongs to uid " + std::to_string(*owner) + ", not to uid " +
               std::to_string(user);
    return std::nullopt;
}

}  // namespace

bool connectToOwnListener(zmq::socket_t& socket, const std::string& endpoint, const RefusalReport& report) {
    if (const auto refusal = refusalOf(endpoint)) {
        if (report) report("No server of this user at " + endpoint + ": " + *refusal);
        return false;
    }
    // ZeroMQ's own reconnection is put off as far as it goes (about 25 days) rather than turned off:
    // turned off, ZeroMQ 4.3 drops whatever the socket has received but not yet handed over when the
    // connection ends, such as a server's last notification or its reply to "shutdown".
    socket.set(zmq::sockopt::reconnect_ivl, std::numeric_limits<int>::max());
    socket.connect(endpoint);
    return true;
}

}  // namespace zmqlayer
