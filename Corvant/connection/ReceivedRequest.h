#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string_view>

namespace zmqlayer {

// One whole message taken off a request connection, as the request handler sees it.
struct ReceivedRequest {
    std::string_view firstFrame;  // valid only during the handler call; empty when too long to keep
    std::size_t frameCount = 0;
    std::size_t totalSize = 0;     // bytes over all frames
    std::optional<uid_t> peerUid;  // the user of the process at the far end, when it is known
};

}  // namespace zmqlayer
