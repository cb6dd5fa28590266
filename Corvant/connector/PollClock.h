#pragma once

#include <chrono>
#include <functional>

// The time a poller measures its deadline on, and how it spends its pauses: the steady clock, and
// a sleep that looks at the stop check every few milliseconds. Tests put a clock of their own in
// its place.
class PollClock {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    virtual ~PollClock() = default;

    virtual TimePoint now() const;
    // Waits for `pause`, or less once `stopping()` turns true.
    virtual void pause(std::chrono::milliseconds pause, const std::function<bool()>& stopping) const;
};
