#pragma once

#include <cstddef>

namespace zmqlayer {

// The frame sizes that both ends of the repository's sockets go by.
struct FrameLimits {
    // A frame up to this size is taken whole.
    static constexpr std::size_t kKept = 1048576;
    // A frame announced longer than this ends its connection before any of it is read, so that no
    // peer can make a socket take in a longer frame; one between the two sizes is taken off the wire
    // and refused.
    static constexpr std::size_t kLargest = 4 * kKept;
};

}  // namespace zmqlayer
