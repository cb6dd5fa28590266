/*
 * Drops a line whose level compares greater than the one read from the configuration at
 * construction, and hands the others to one process-wide sink, atomic so that setSink can swap it
 * while threads write.
 */
#include "hvutil/SyslogOutput.h"

#include <syslog.h>

#include <atomic>

namespace hv::util::log {

namespace {

std::atomic<SyslogOutput::Sink> currentSink{&::syslog};

int priorityOf(LogLevel level) {
    switch (level) {
        case LogLevel::Error:
            return LOG_ERR;
        case LogLevel::Warning:
            return LOG_WARNING;
        case LogLevel::Message:
            return LOG_INFO;
        case LogLevel::Debug:
            return LOG_DEBUG;
    }
    return LOG_NOTICE;
}

}  // namespace

SyslogOutput::SyslogOutput(const boost::shared_ptr<LoggerConfig>& config) : level_(config->getLevel()) {}

void SyslogOutput::writeLine(LogLevel level, const string::Utf8String& line) const {
    if (level > level_) {
        return;
    }
    // The fixed "%s" keeps percent signs in the line from being read as directives.
    currentSink.load()(LOG_USER | priorityOf(level), "%s", line.c_str());
}

SyslogOutput::operator bool() const { return true; }

SyslogOutput::Sink SyslogOutput::setSink(Sink sink) { return currentSink.exchange(sink); }

}  // namespace hv::util::log
