#pragma once

#include "hvutil/LogLevel.h"
#include "hvutil/Utf8String.h"

namespace hv::util::log {

// A destination for log lines.
class ILogOutput {
public:
    virtual ~ILogOutput() = default;
    virtual void writeLine(LogLevel level, const string::Utf8String& line) const = 0;
    // Whether the output can write at all.
    virtual explicit operator bool() const = 0;
};

}  // namespace hv::util::log
