/*
 * Sets up a Poco application in a temporary directory with its logging captured, and passes calls
 * through to it.
 */
#include "testing/support/TestApplication.h"

#include <Poco/Logger.h>
#include <Poco/NullChannel.h>

namespace testsupport {

TestApplication::TestApplication()
    : inDirectory(directory.path()), channel(new CapturingChannel), application(new MinimalApplication) {
    // Making the application points every logger at the console; capture them instead.
    Poco::Logger::setChannel("", channel);
    Poco::Logger::setLevel("", Poco::Message::PRIO_TRACE);
}

// Subsystems stop while their messages are still captured. Poco's loggers outlive this object, so
// they are given a channel that discards everything instead of the capturing one.
TestApplication::~TestApplication() {
    stop();
    application.reset();
    Poco::Logger::setChannel("", Poco::AutoPtr<Poco::Channel>(new Poco::NullChannel));
}

Poco::Util::LayeredConfiguration& TestApplication::config() { return application->config(); }

void TestApplication::start() { application->start(); }

void TestApplication::stop() { application->stop(); }

CapturingChannel& TestApplication::log() { return *channel; }

const std::filesystem::path& TestApplication::workingDirectory() const { return directory.path(); }

}  // namespace testsupport
