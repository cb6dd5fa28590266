/*
 * Brackets a scope with two log lines: the constructor logs at once and keeps copies of the prefix
 * and exit text for the destructor.
 */
#include "Corvant/ScopedLogMessage.h"

#include <Poco/Logger.h>

ScopedLogMessage::ScopedLogMessage(const std::string& prefix, const std::string& entryText,
                                   const std::string& exitText)
    : _prefix(prefix), _exitText(exitText) {
    Message(_prefix + entryText);
}

ScopedLogMessage::~ScopedLogMessage() { Message(_prefix + _exitText); }

void ScopedLogMessage::Message(const std::string& text) const { Poco::Logger::root().information(text); }
