/*
 * Switches module logging on while the host runs. Under mutex_, run() replaces the shared log
 * output when the configuration text is not empty; the first run then writes its start-up lines to
 * whatever output is set. ReleaseLogging() clears that same output.
 */
#include "P11/trace/LoggingSetup.h"

#include <boost/thread/lock_guard.hpp>
#include <utility>

#include "P11/trace/Log.h"
#include "hvutil/LogUtils.h"
#include "hvutil/Logger.h"

using hv::util::log::Logger;
using hv::util::log::LogUtils;
using hv::util::string::Utf8String;

namespace {
// Who speaks when the module tells something on its host's standard error.
const char kModuleName[] = "libQuilloraP11";
}  // namespace

LoggingSetup::LoggingSetup(std::string libraryInfo) : libraryInfo_(std::move(libraryInfo)) {}

void LoggingSetup::run() noexcept {
    try {
        const boost::lock_guard<boost::mutex> lock(mutex_);
        // timer_ is empty until the first run, so alreadyRun_ has to be tested before it is
        // dereferenced.
        if (alreadyRun_ && !timer_->elapsed()) {
            return;
        }
        const bool firstRun = !alreadyRun_;
        // Set ahead of the configuration and the start-up lines: if those throw, later runs do not
        // count as first and the lines are not tried again.
        alreadyRun_ = true;
        if (firstRun) {
            timer_.emplace(rereadAfterMilliseconds);
        }
        const std::string text = LogUtils::getLoggerString("PKCS11", true);
        if (!text.empty()) {
            Log::setLogOutput(LogUtils::configureOutput("PKCS11", text, kModuleName));
        }
        if (firstRun) {
            const boost::lock_guard<boost::mutex> logLock(Log::getLogMutex());
            const Logger logger(Log::getLogOutput());
            logger.message(Utf8String(libraryInfo_));
            logger.message(Utf8String(getProcessName()));
        }
    } catch (...) {
        // Logging set-up never disturbs the host: logging simply stays as it was.
    }
}

void ReleaseLogging() { Log::setLogOutput(nullptr); }

std::string getProcessName() { return std::string(); }
