/*
 * Forwards each call to the shared output with a matching level, through write, which is the one
 * place that checks for an absent output. Levels are not filtered here.
 */
#include "hvutil/Logger.h"

namespace hv::util::log {

Logger::Logger(const boost::shared_ptr<ILogOutput>& output) : output_(output), noScope_(true) {}

// An empty scope forces noScope_ to true, so noScope() can return true although the caller passed
// false.
Logger::Logger(const boost::shared_ptr<ILogOutput>& output, const std::string& scope, bool noScope)
    : output_(output), scope_(scope), noScope_(noScope || scope.empty()) {
    if (!noScope_) {
        message(string::Utf8String("entering " + scope_));
    }
}

void Logger::debug(const string::Utf8String& text) const { write(LogLevel::Debug, text); }

void Logger::message(const string::Utf8String& text) const { write(LogLevel::Message, text); }

void Logger::warning(const string::Utf8String& text) const { write(LogLevel::Warning, text); }

void Logger::error(const string::Utf8String& text) const { write(LogLevel::Error, text); }

void Logger::exception(const std::exception& e) const {
    // Logged at Warning, so an output configured for errors only leaves exceptions out.
    write(LogLevel::Warning, string::Utf8String(std::string("[exception] ") + e.what()));
}

bool Logger::noScope() const { return noScope_; }

Logger::operator bool() const { return output_ && static_cast<bool>(*output_); }

void Logger::write(LogLevel level, const string::Utf8String& text) const {
    if (output_) {
        output_->writeLine(level, text);
    }
}

}  // namespace hv::util::log
