#pragma once

#include <string>

namespace zmqlayer {

// "tcp://127.0.0.1:<port>": where the repository's sockets listen and connect, written as ZeroMQ
// writes it.
std::string loopbackEndpoint(int port);

}  // namespace zmqlayer
