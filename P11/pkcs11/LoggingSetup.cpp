/*
 * Reads the PKCS11 logging text, hands the resulting output to Globals and writes the start-up
 * lines. InitializeLogging drives the one shared LoggingSetup, while ReleaseLogging clears the
 * output; both do nothing without a Globals instance.
 */
#include "P11/pkcs11/LoggingSetup.h"

#include <boost/thread/lock_guard.hpp>

#include "P11/pkcs11/Globals.h"
#include "hvutil/LogUtils.h"
#include "hvutil/Logger.h"

using hv::util::log::Logger;
using hv::util::log::LogUtils;
using hv::util::string::Utf8String;

void LoggingSetup::run(Globals& globals) noexcept {
    try {
        const boost::lock_guard<boost::mutex> lock(mutex_);
        if (alreadyRun_ && !timer_->elapsed()) {
            return;
        }
        const bool firstRun = !alreadyRun_;
        alreadyRun_ = true;
        // The timer starts once and is never restarted: a run at 5000 ms returns above, while each
        // one after 15000 ms reads the text again.
        if (firstRun) {
            timer_.emplace(rereadAfterMilliseconds);
        }
        const std::string text = LogUtils::getLoggerString("PKCS11", true);
        if (!text.empty()) {
            globals.setLogOutput(LogUtils::configureOutput("PKCS11", text));
        }
        if (firstRun) {
            // Comes after setLogOutput so that both lines reach the new output.
            const boost::lock_guard<boost::mutex> logLock(globals.getLogMutex());
            const Logger logger(globals.getLogOutput());
            logger.message(Utf8String(Globals::getLibraryInfo()));
            logger.message(Utf8String(getProcessName()));
        }
    } catch (...) {
        // Logging set-up never disturbs the host: logging simply stays as it was.
    }
}

void InitializeLogging() {
    static LoggingSetup setup;
    if (Globals* const globals = Globals::instance()) {
        setup.run(*globals);
    }
}

void ReleaseLogging() {
    if (Globals* const globals = Globals::instance()) {
        globals->setLogOutput(nullptr);
    }
}

std::string getProcessName() { return std::string(); }
