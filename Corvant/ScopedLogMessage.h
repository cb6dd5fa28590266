#pragma once

#include <string>

// Logs "<prefix><entry text>" at information level on the root logger when made, and
// "<prefix><exit text>" when it goes out of scope.
class ScopedLogMessage {
public:
    ScopedLogMessage(const std::string& prefix, const std::string& entryText, const std::string& exitText);
    ~ScopedLogMessage();
    ScopedLogMessage(const ScopedLogMessage&) = delete;
    ScopedLogMessage& operator=(const ScopedLogMessage&) = delete;

    // Logs text at information level on the root logger.
    void Message(const std::string& text) const;

private:
    std::string _prefix;
    std::string _exitText;
};
