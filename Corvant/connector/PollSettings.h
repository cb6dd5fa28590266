#pragma once

#include <chrono>
#include <functional>

// How a remote transaction is polled: the pauses between polls, how long it may take in all, and
// how the poller learns that its connector is being stopped.
struct PollSettings {
    std::chrono::milliseconds firstPause{3000};
    std::chrono::milliseconds nextPause{1000};
    std::chrono::milliseconds deadline{630000};
    std::function<bool()> stopping = [] { return false; };

    // Waits for `pause`, or less once `stopping()` turns true.
    void sleep(std::chrono::milliseconds pause) const;
};
