#pragma once

#include <cstddef>
#include <string_view>

namespace zmqlayer {

// One whole message taken off a reply socket, as the request handler sees it.
struct ReceivedRequest {
    std::string_view firstFrame;  // valid only during the handler call
    std::size_t frameCount = 0;
    std::size_t totalSize = 0;  // bytes over all frames
    int peerFd = -1;            // the server side of the peer's TCP connection, -1 if unknown
};

}  // namespace zmqlayer
