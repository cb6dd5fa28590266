/*
 * Measures time on the steady clock, so a change of the system time does not shift a deadline.
 */
#include "Corvant/connector/PollClock.h"

#include <algorithm>
#include <thread>

namespace {

// How often a pause looks at the stop check.
constexpr std::chrono::milliseconds stopCheckInterval{10};

}  // namespace

PollClock::TimePoint PollClock::now() const { return std::chrono::steady_clock::now(); }

// Sleeps in short slices against a fixed end: 25 ms becomes about 10, 10 and 5. A zero pause
// returns at once.
void PollClock::pause(std::chrono::milliseconds pause, const std::function<bool()>& stopping) const {
    const auto end = std::chrono::steady_clock::now() + pause;
    for (auto now = std::chrono::steady_clock::now(); now < end && !stopping();
         now = std::chrono::steady_clock::now())
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(stopCheckInterval, end - now));
}
