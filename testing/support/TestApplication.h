#pragma once

#include <Poco/AutoPtr.h>
#include <Poco/Util/LayeredConfiguration.h>

#include <filesystem>
#include <utility>

#include "testing/support/CapturingChannel.h"
#include "testing/support/MinimalApplication.h"
#include "testing/support/ScopedWorkingDirectory.h"
#include "testing/support/TemporaryDirectory.h"

namespace testsupport {

// The application a server test runs its subsystems in: a fresh temporary working directory,
// an empty configuration, and every log message of every logger captured at every level.
//
// Poco allows one application object at a time in a process, so a test makes one of these and
// drops it before the next one is made; subsystems cannot be taken back out of a Poco
// application, which is why the whole application lives only as long as the test.
class TestApplication {
public:
    TestApplication();
    ~TestApplication();
    TestApplication(const TestApplication&) = delete;
    TestApplication& operator=(const TestApplication&) = delete;

    // Adds a subsystem; the application owns it, and it is started after those added before it.
    template <class S, class... Args>
    S& add(Args&&... args) {
        Poco::AutoPtr<S> subsystem(new S(std::forward<Args>(args)...));
        application->addSubsystem(subsystem.duplicate());
        return *subsystem;
    }

    Poco::Util::LayeredConfiguration& config();
    // Initialises every subsystem in the order added (Poco's logging subsystem first).
    void start();
    // Uninitialises the started subsystems in reverse order.
    void stop();

    CapturingChannel& log();
    const std::filesystem::path& workingDirectory() const;

private:
    TemporaryDirectory directory;
    ScopedWorkingDirectory inDirectory;
    Poco::AutoPtr<CapturingChannel> channel;
    Poco::AutoPtr<MinimalApplication> application;
};

}  // namespace testsupport
