/*
 * Collects stop signals synchronously instead of through handlers. block must run first, since
 * sigwait and sigtimedwait need the signals blocked; a signal sent meanwhile stays pending until
 * waited for.
 */
#include "Corvant/TerminationSignals.h"

#include <Poco/Error.h>
#include <Poco/Exception.h>
#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <ctime>

namespace {
sigset_t terminationSet() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGQUIT);
    sigaddset(&set, SIGTERM);
    return set;
}
}  // namespace

void TerminationSignals::block() {
    const sigset_t set = terminationSet();
    // Returns the error number itself and does not set errno.
    const int error = pthread_sigmask(SIG_BLOCK, &set, nullptr);
    if (error != 0)
        throw Poco::SystemException("Cannot block the termination signals", Poco::Error::getMessage(error));
}

bool TerminationSignals::waitFor(std::chrono::milliseconds timeout) {
    const sigset_t set = terminationSet();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(timeout);
    // Splits the timeout into whole seconds and the rest: 1500 ms gives 1 s and 500000000 ns.
    const timespec limit{static_cast<std::time_t>(seconds.count()),
                         static_cast<long>(std::chrono::nanoseconds(timeout - seconds).count())};
    // EINTR (another signal's handler ran) counts as no termination request.
    return sigtimedwait(&set, nullptr, &limit) > 0;
}

void TerminationSignals::wait() {
    const sigset_t set = terminationSet();
    int signal = 0;
    sigwait(&set, &signal);
}
