#pragma once

#include <Poco/AutoPtr.h>
#include <Poco/Logger.h>

#include <string>

#include "Corvant/connector/RedactingChannel.h"

// A logger of its own for one piece of work, writing to the channel of another logger, at its
// level, with secrets blanked out. Lives as long as the work.
class RedactedLogger {
public:
    explicit RedactedLogger(Poco::Logger& target);
    ~RedactedLogger();
    RedactedLogger(const RedactedLogger&) = delete;
    RedactedLogger& operator=(const RedactedLogger&) = delete;

    Poco::Logger& logger() const { return log; }
    // Blanks out `secret` from here on.
    void hide(const std::string& secret);
    // Blanks out the values of "id" members from here on.
    void hideIds();

private:
    Poco::AutoPtr<RedactingChannel> channel;
    std::string name;
    Poco::Logger& log;
};
