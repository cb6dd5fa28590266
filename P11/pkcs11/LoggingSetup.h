#pragma once

#include <boost/thread/mutex.hpp>
#include <cstdint>
#include <optional>
#include <string>

#include "hvutil/SimpleTimer.h"

class Globals;

// Turns module logging on from HV_LOG_PKCS11. The variable is read at the first run and again at
// every run from 15000 ms after the first; a non-empty text replaces the module's log output, an
// empty one changes nothing. The first run writes the library information and the process name to
// the configured outputs.
class LoggingSetup {
public:
    // Never throws. Runs one caller at a time: the logger configuration it uses is not locked.
    void run(Globals& globals) noexcept;

private:
    static constexpr std::uint64_t rereadAfterMilliseconds = 15000;

    boost::mutex mutex_;
    std::optional<hv::util::time::SimpleTimer> timer_;
    bool alreadyRun_ = false;
};

// The module's one LoggingSetup, run by C_Initialize and C_GetFunctionList.
void InitializeLogging();
// Turns module logging off.
void ReleaseLogging();
// The text written as the second start-up line.
std::string getProcessName();
