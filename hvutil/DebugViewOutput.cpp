/*
 * Sends log lines to standard error, dropping those whose level is above the one read from the
 * configuration at construction.
 */
#include "hvutil/DebugViewOutput.h"

#include <cstdio>
#include <string>

#include "hvutil/LogUtils.h"

namespace hv::util::log {

void OutputDebugStringA(const char* text) {
    if (text != nullptr) {
        // The text goes in as an argument, so percent signs in it are not read as format
        // directives.
        std::fprintf(stderr, "%s", text);
    }
}

DebugViewOutput::DebugViewOutput(const boost::shared_ptr<LoggerConfig>& config)
    : level_(config->getLevel()) {}

void DebugViewOutput::writeLine(LogLevel level, const string::Utf8String& line) const {
    if (level > level_) {
        return;
    }
    std::string text;
    // A level without a tag is written without brackets.
    if (const char* tag = LogUtils::Level2Str(level)) {
        text = std::string("[") + tag + "]";
    }
    text += line.data();
    OutputDebugStringA(text.c_str());
}

DebugViewOutput::operator bool() const { return true; }

}  // namespace hv::util::log
