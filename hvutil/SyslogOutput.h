#pragma once

#include <boost/shared_ptr.hpp>

#include "hvutil/ILogOutput.h"
#include "hvutil/LoggerConfig.h"

namespace hv::util::log {

// Sends lines to the system log as LOG_USER, with a priority that follows the line's level.
class SyslogOutput : public ILogOutput {
public:
    // Where the lines go; ::syslog unless replaced.
    using Sink = void (*)(int priority, const char* format, ...);

    explicit SyslogOutput(const boost::shared_ptr<LoggerConfig>& config);

    void writeLine(LogLevel level, const string::Utf8String& line) const override;
    explicit operator bool() const override;

    // Replaces the sink of every system-log output and returns the one it replaced.
    static Sink setSink(Sink sink);

private:
    LogLevel level_;
};

}  // namespace hv::util::log
