#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "Corvant/connector/PollClock.h"

// How a remote transaction is polled: the pauses between polls, how long it may take in all, how
// the poller learns that its connector is being stopped, and the clock it measures all this on.
struct PollSettings {
    std::chrono::milliseconds firstPause{3000};
    std::chrono::milliseconds nextPause{1000};
    std::chrono::milliseconds deadline{630000};
    std::function<bool()> stopping = [] { return false; };
    std::shared_ptr<const PollClock> clock = std::make_shared<const PollClock>();

    // Waits for `pause` on the clock, or less once `stopping()` turns true.
    void sleep(std::chrono::milliseconds pause) const;
};
