#include "Protocol/zmq/MessageExtent.h"

namespace zmqlayer {

MessageExtent MessageExtent::takeRest(zmq::socket_t& socket, const zmq::message_t& first) {
    MessageExtent extent;
    extent.bytes = first.size();
    // The parts of a message arrive together, so these receives do not wait.
    for (bool more = first.more(); more;) {
        zmq::message_t part;
        (void)socket.recv(part, zmq::recv_flags::none);
        ++extent.parts;
        extent.bytes += part.size();
        more = part.more();
    }
    return extent;
}

}  // namespace zmqlayer
