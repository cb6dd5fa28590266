#pragma once

#include <cstddef>
#include <zmq.hpp>

namespace zmqlayer {

// How many parts a message had, and how many bytes over all of them.
struct MessageExtent {
    std::size_t parts = 1;
    std::size_t bytes = 0;

    // Takes the parts after `first` off the socket, which must give up a whole message before it can
    // receive or answer again, and measures the whole message.
    static MessageExtent takeRest(zmq::socket_t& socket, const zmq::message_t& first);
};

}  // namespace zmqlayer
