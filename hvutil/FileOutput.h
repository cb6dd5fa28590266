#pragma once

#include <boost/shared_ptr.hpp>

#include "hvutil/ILogOutput.h"
#include "hvutil/LoggerConfig.h"

namespace hv::util::log {

// Appends time-stamped lines to the regular file named by the first parameter, created readable by
// its user alone; a symbolic link or anything but a regular file at that path is not written, and
// neither is anything without a path.
class FileOutput : public ILogOutput {
public:
    // Throws std::runtime_error when the path is not valid local text.
    explicit FileOutput(const boost::shared_ptr<LoggerConfig>& config);
    ~FileOutput() override;
    FileOutput(const FileOutput&) = delete;
    FileOutput& operator=(const FileOutput&) = delete;

    void writeLine(LogLevel level, const string::Utf8String& line) const override;
    // Whether the file is open.
    explicit operator bool() const override;

private:
    LogLevel level_;
    int file_ = -1;
};

}  // namespace hv::util::log
