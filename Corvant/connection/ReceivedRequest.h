#pragma once

#include <cstddef>
#include <string_view>

namespace zmqlayer {

// One whole message taken off a request connection, as the request handler sees it.
struct ReceivedRequest {
    std::string_view firstFrame;  // valid only during the handler call; empty when too long to keep
    std::size_t frameCount = 0;
    std::size_t totalSize = 0;  // bytes over all frames
};

}  // namespace zmqlayer
