#pragma once

#include <exception>

#include "hvutil/Utf8String.h"

namespace hv::util::log {

// The front through which code writes log lines at four levels.
class ILogger {
public:
    virtual ~ILogger() = default;
    virtual void debug(const string::Utf8String& text) const = 0;
    virtual void message(const string::Utf8String& text) const = 0;
    virtual void warning(const string::Utf8String& text) const = 0;
    virtual void error(const string::Utf8String& text) const = 0;
    virtual void exception(const std::exception& e) const = 0;
    virtual bool noScope() const = 0;
    virtual explicit operator bool() const = 0;
};

}  // namespace hv::util::log
