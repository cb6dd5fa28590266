#pragma once

#include <boost/shared_ptr.hpp>
#include <boost/thread/mutex.hpp>
#include <string>
#include <vector>

#include "hvutil/ILogOutput.h"

namespace hv::util::log {

// Stamps each line with the process and thread and hands it to every configured output in turn.
class LogOutputHub : public ILogOutput, private std::vector<boost::shared_ptr<ILogOutput>> {
public:
    explicit LogOutputHub(const std::string& name);

    void appendOutput(const boost::shared_ptr<ILogOutput>& output);
    // Never throws: a failure drops the line for the outputs that have not received it yet.
    void writeLine(LogLevel level, const string::Utf8String& line) const override;
    // True when at least one output is configured.
    explicit operator bool() const override;

    // Held by every hub of the process while it passes a line on, so lines never interleave.
    static boost::mutex _mutex;

private:
    std::string name_;
};

}  // namespace hv::util::log
