#pragma once

#include <boost/shared_ptr.hpp>

#include "hvutil/ILogOutput.h"
#include "hvutil/LoggerConfig.h"

namespace hv::util::log {

// Writes `text` to standard error exactly as given.
void OutputDebugStringA(const char* text);

// Writes lines to standard error, each preceded by its level tag and followed by nothing.
class DebugViewOutput : public ILogOutput {
public:
    explicit DebugViewOutput(const boost::shared_ptr<LoggerConfig>& config);

    void writeLine(LogLevel level, const string::Utf8String& line) const override;
    explicit operator bool() const override;

private:
    LogLevel level_;
};

}  // namespace hv::util::log
