#pragma once

#include <Poco/Util/Application.h>

namespace testsupport {

// A Poco application that does nothing but host subsystems, so tests can start and stop them
// as the server's frame does: in the order they were added, and in reverse.
class MinimalApplication : public Poco::Util::Application {
public:
    void start();
    void stop();

protected:
    ~MinimalApplication() override = default;
};

}  // namespace testsupport
