#pragma once

#include <boost/shared_ptr.hpp>
#include <string>

#include "hvutil/ILogOutput.h"
#include "hvutil/ILogger.h"

namespace hv::util::log {

// Writes through an output that may be absent; without one every call does nothing.
class Logger : public ILogger {
public:
    explicit Logger(const boost::shared_ptr<ILogOutput>& output);
    // Unless `noScope` is set or the scope is empty, writes "entering <scope>" as a message.
    Logger(const boost::shared_ptr<ILogOutput>& output, const std::string& scope, bool noScope);

    void debug(const string::Utf8String& text) const override;
    void message(const string::Utf8String& text) const override;
    void warning(const string::Utf8String& text) const override;
    void error(const string::Utf8String& text) const override;
    // Writes "[exception] " and the exception's text as a warning.
    void exception(const std::exception& e) const override;
    bool noScope() const override;
    // Whether the output is present and can write.
    explicit operator bool() const override;

private:
    void write(LogLevel level, const string::Utf8String& text) const;

    boost::shared_ptr<ILogOutput> output_;
    std::string scope_;
    bool noScope_;
};

}  // namespace hv::util::log
