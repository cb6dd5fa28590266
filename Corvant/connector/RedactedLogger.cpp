/*
 * Registers a uniquely named Poco logger over a RedactingChannel and destroys it with the object,
 * so a reference from logger() must not outlive it.
 */
#include "Corvant/connector/RedactedLogger.h"

#include <atomic>

namespace {

// Poco::Logger::create refuses a name already in use; the atomic counter keeps names distinct
// across threads.
std::string uniqueName() {
    static std::atomic<unsigned long> next{0};
    return "redacted." + std::to_string(next++);
}

}  // namespace

RedactedLogger::RedactedLogger(Poco::Logger& target)
    : channel(new RedactingChannel(target.getChannel())),
      name(uniqueName()),
      log(Poco::Logger::create(name, channel, target.getLevel())) {}

RedactedLogger::~RedactedLogger() { Poco::Logger::destroy(name); }

void RedactedLogger::hide(const std::string& secret) { channel->hide(secret); }

void RedactedLogger::hideIds() { channel->hideIds(); }
