/*
 * Holds the ZeroMQ context, built at the first call, even among threads.
 */
#include "Protocol/zmq/ZmqContext.h"

namespace zmqlayer {

zmq::context_t& ZmqContext::instance() {
    static zmq::context_t context;
    return context;
}

}  // namespace zmqlayer
