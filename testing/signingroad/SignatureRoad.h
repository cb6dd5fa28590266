#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "testing/corvant/ChildProcess.h"
#include "testing/corvant/ServerProcess.h"
#include "testing/support/ScopedEnvironmentVariable.h"

namespace testsupport {

// The server as a child process with one connector whose service is at the caller's address, and
// the companion tool beside it. This process takes the server's HOME for as long as the road
// exists, so that repository clients made here find the server; proxy variables are cleared.
class SignatureRoad {
public:
    struct Settings {
        std::string serviceUri;
        std::chrono::milliseconds firstPause{20};
        std::chrono::milliseconds nextPause{10};
        std::string logLevel = "trace";
    };

    explicit SignatureRoad(const Settings& settings);
    ~SignatureRoad();
    SignatureRoad(const SignatureRoad&) = delete;
    SignatureRoad& operator=(const SignatureRoad&) = delete;

    // True once the server has written its run file.
    bool started() const { return serverStarted; }
    // Runs `companion enroll`; true when it ends in time with status 0.
    bool enroll(const std::string& card, const std::string& provider, const std::string& accountId,
                const std::string& oneTimeToken);
    // Starts `companion serve` with these arguments after "serve"; true once it is subscribed.
    bool startSigner(const std::vector<std::string>& arguments);

    ServerProcess& server() { return serverProcess; }
    // The server's standard error and log, and what the companion wrote, for a failed check.
    std::string report() const;

private:
    std::filesystem::path home() const;
    std::filesystem::path output(const std::string& name) const;

    ServerProcess serverProcess;
    bool serverStarted = false;
    ScopedEnvironmentVariable homeVariable;
    std::unique_ptr<ChildProcess> signer;
};

}  // namespace testsupport
