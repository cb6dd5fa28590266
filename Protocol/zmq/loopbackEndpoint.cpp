#include "Protocol/zmq/loopbackEndpoint.h"

namespace zmqlayer {

std::string loopbackEndpoint(int port) { return "tcp://127.0.0.1:" + std::to_string(port); }

}  // namespace zmqlayer
