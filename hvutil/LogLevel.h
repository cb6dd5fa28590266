#pragma once

#include <cstdint>

namespace hv::util::log {

// A larger level is more detailed; an output configured with level L writes lines of level L or below.
enum class LogLevel : std::int32_t { Error = 1, Warning = 2, Message = 3, Debug = 4 };

// One entry of the level tag table; the table ends with level -1 and no tag.
struct LevelTag {
    std::int32_t level;
    const char* tag;
};

extern const LevelTag levels[];

}  // namespace hv::util::log
