#pragma once

#include <zmq.hpp>

namespace zmqlayer {

// The port a socket bound last, read from its endpoint "tcp://127.0.0.1:<port>".
int boundPort(const zmq::socket_t& socket);

}  // namespace zmqlayer
