#pragma once

#include <cstdlib>

namespace hv::util {

// Releases blocks that came from calloc/realloc, so such blocks can live in a std::unique_ptr.
struct FreeDeleter {
    void operator()(void* block) const noexcept { std::free(block); }
};

}  // namespace hv::util
