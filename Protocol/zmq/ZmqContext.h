#pragma once

#include <zmq.hpp>

namespace zmqlayer {

// The one ZeroMQ context of the process; every socket of the layer is made on it.
class ZmqContext {
public:
    static zmq::context_t& instance();

    ZmqContext() = delete;
};

}  // namespace zmqlayer
