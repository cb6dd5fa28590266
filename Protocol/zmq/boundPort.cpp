/*
 * Parses what follows the endpoint's last colon; std::stoi raises when no number stands there.
 */
#include "Protocol/zmq/boundPort.h"

#include <string>

namespace zmqlayer {

int boundPort(const zmq::socket_t& socket) {
    const std::string endpoint = socket.get(zmq::sockopt::last_endpoint);
    return std::stoi(endpoint.substr(endpoint.rfind(':') + 1));
}

}  // namespace zmqlayer
