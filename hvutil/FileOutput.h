#pragma once

#include <boost/shared_ptr.hpp>
#include <string>

#include "hvutil/ILogOutput.h"
#include "hvutil/LoggerConfig.h"

namespace hv::util::log {

// Appends time-stamped lines to the file named by the first parameter when it is the user's own, as
// OwnFileOpener opens it: the path is often in a folder that every user may write, /tmp say. Any other
// file, and a missing path, leave the output closed; a refused path is told in one line on standard
// error, once in the process's life however often it is configured again.
class FileOutput : public ILogOutput {
public:
    // `program` names the caller in that line. Throws std::runtime_error when the path is not valid
    // local text.
    FileOutput(const boost::shared_ptr<LoggerConfig>& config, const std::string& program);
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
