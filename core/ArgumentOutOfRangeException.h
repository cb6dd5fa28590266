#pragma once

#include "core/Exception.h"

namespace core {

// An index or range that lies outside an array.
class ArgumentOutOfRangeException : public Exception {
public:
    // A null message gives an empty one.
    explicit ArgumentOutOfRangeException(const char* message);
};

}  // namespace core
