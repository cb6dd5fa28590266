#pragma once

#include <boost/thread/mutex.hpp>
#include <cstdint>
#include <optional>
#include <string>

#include "hvutil/SimpleTimer.h"

// Turns module logging on from HV_LOG_PKCS11. The variable is read at the first run and again at
// every run from 15000 ms after the first; a non-empty text replaces the module's log output, an
// empty one changes nothing. The first run writes the library information and the process name to
// the configured outputs.
class LoggingSetup {
public:
    // The library information is the first of the start-up lines.
    explicit LoggingSetup(std::string libraryInfo);

    // Never throws. Runs one caller at a time: the logger configuration it uses is not locked.
    void run() noexcept;

private:
    static constexpr std::uint64_t rereadAfterMilliseconds = 15000;

    const std::string libraryInfo_;
    boost::mutex mutex_;
    std::optional<hv::util::time::SimpleTimer> timer_;
    bool alreadyRun_ = false;
};

// Turns module logging off.
void ReleaseLogging();
// The text written as the second start-up line.
std::string getProcessName();
