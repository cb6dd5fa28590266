#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <vector>

#include "Corvant/connector/PollClock.h"

namespace connectortest {

// A poll clock on which time moves only by the pauses, which it records instead of waiting, and by
// a fixed time that every answer takes: each reading after the first comes that much later.
class RecordingClock : public PollClock {
public:
    explicit RecordingClock(std::chrono::milliseconds perAnswer = std::chrono::milliseconds(0))
        : perAnswer(perAnswer) {}

    TimePoint now() const override {
        const std::lock_guard<std::mutex> lock(mutex);
        if (read) elapsed += perAnswer;
        read = true;
        return TimePoint() + elapsed;
    }

    void pause(std::chrono::milliseconds pause, const std::function<bool()>&) const override {
        const std::lock_guard<std::mutex> lock(mutex);
        recorded.push_back(pause);
        elapsed += pause;
    }

    std::vector<std::chrono::milliseconds> pauses() const {
        const std::lock_guard<std::mutex> lock(mutex);
        return recorded;
    }

private:
    const std::chrono::milliseconds perAnswer;
    mutable std::mutex mutex;
    mutable bool read = false;
    mutable std::chrono::milliseconds elapsed{0};
    mutable std::vector<std::chrono::milliseconds> recorded;
};

}  // namespace connectortest
