#pragma once

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <string>

#include "P11/trace/Log.h"
#include "P11/trace/LoggingSetup.h"
#include "hvutil/LogOutputHub.h"

// Module logging on for the object's lifetime, with an output hub that writes nowhere: the call
// trace only needs one to be set.
class ScopedModuleLogging {
public:
    ScopedModuleLogging() { Log::setLogOutput(boost::make_shared<hv::util::log::LogOutputHub>("PKCS11")); }
    ~ScopedModuleLogging() { ReleaseLogging(); }
    ScopedModuleLogging(const ScopedModuleLogging&) = delete;
    ScopedModuleLogging& operator=(const ScopedModuleLogging&) = delete;
};

// What `calls` write to standard error.
template <typename Calls>
std::string traceOf(Calls&& calls) {
    testing::internal::CaptureStderr();
    calls();
    return testing::internal::GetCapturedStderr();
}
