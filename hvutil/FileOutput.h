#pragma once

#include <boost/shared_ptr.hpp>
#include <fstream>

#include "hvutil/ILogOutput.h"
#include "hvutil/LoggerConfig.h"

namespace hv::util::log {

// Appends time-stamped lines to the file named by the first parameter; without a file it writes nothing.
class FileOutput : public ILogOutput {
public:
    // Throws std::runtime_error when the path is not valid local text.
    explicit FileOutput(const boost::shared_ptr<LoggerConfig>& config);

    void writeLine(LogLevel level, const string::Utf8String& line) const override;
    // Whether the file is open.
    explicit operator bool() const override;

private:
    LogLevel level_;
    mutable std::ofstream file_;
};

}  // namespace hv::util::log
