#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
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
        std::vector<std::string> moreSettings = {};  // further "key = value" lines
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

    // What a program run to its end printed, and its wait status (nothing when it outlasted the
    // hang bound and was killed).
    struct Run {
        std::optional<int> status;
        std::string out;
        std::string err;
        // Ended by itself with status 0.
        bool succeeded() const;
    };
    // Runs a program with the road's HOME and these further variables ("NAME=value").
    Run run(const std::string& program, const std::vector<std::string>& arguments,
            const std::vector<std::string>& environment = {});
    // Runs the companion tool with these arguments.
    Run runCompanion(const std::vector<std::string>& arguments);
    // Waits for the `companion serve` that startSigner started to end by itself.
    Run waitForSigner(std::chrono::milliseconds bound);
    // The PKCS#11 module as built.
    static std::string modulePath();

    ServerProcess& server() { return serverProcess; }
    // The HOME of the server and of the programs run here, under which the server's run file lies.
    std::filesystem::path home() const;
    // The server's standard error and log, and what the companion wrote, for a failed check.
    std::string report() const;

private:
    std::filesystem::path output(const std::string& name) const;

    ServerProcess serverProcess;
    bool serverStarted = false;
    ScopedEnvironmentVariable homeVariable;
    std::unique_ptr<ChildProcess> signer;
    int runs = 0;
};

}  // namespace testsupport
