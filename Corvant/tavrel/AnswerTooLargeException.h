#pragma once

#include <cstddef>
#include <stdexcept>

namespace tavrel {

// An answer body beyond what one request may hold in memory.
class AnswerTooLargeException : public std::runtime_error {
public:
    static constexpr std::size_t limit = 16 * 1024 * 1024;

    AnswerTooLargeException() : std::runtime_error("Answer body too large") {}
};

}  // namespace tavrel
