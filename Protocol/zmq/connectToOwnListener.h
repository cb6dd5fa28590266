#pragma once

#include <functional>
#include <string>
#include <zmq.hpp>

namespace zmqlayer {

// Where a client socket says why it did not connect, in one line that names the endpoint and what
// listens there.
using RefusalReport = std::function<void(const std::string& why)>;

// Connects a client socket to "tcp://<IPv4 address>:<port>" only when the socket listening there
// belongs to this process's user, so that nothing the client sends reaches another user who took the
// port of a server that is gone. ZeroMQ does not connect again by itself once that connection ends
// (not for some 25 days): whoever holds the port by then has not been looked at. False, and
// `report` (when set) told why, when nobody listens there, another user does, or the endpoint is no
// such text.
bool connectToOwnListener(zmq::socket_t& socket, const std::string& endpoint, const RefusalReport& report);

}  // namespace zmqlayer
