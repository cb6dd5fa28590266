/*
 * Replaces the program's time source with a count of microseconds that the test sets or moves
 * forward. The count is static because the source is a plain function without an object, so two
 * clocks alive together would share it.
 */
#pragma once

#include <sys/time.h>

#include <atomic>
#include <cstdint>

#include "hvutil/System.h"

// The time of day of the whole process, set by the test, for the object's lifetime.
class FakeClock {
public:
    explicit FakeClock(std::int64_t seconds, std::int64_t microseconds = 0) {
        set(seconds, microseconds);
        hv::util::system::System::setTimeOfDaySource(&now);
    }
    ~FakeClock() { hv::util::system::System::setTimeOfDaySource(nullptr); }
    FakeClock(const FakeClock&) = delete;
    FakeClock& operator=(const FakeClock&) = delete;

    void set(std::int64_t seconds, std::int64_t microseconds = 0) {
        microsecondsSinceEpoch = seconds * 1000000 + microseconds;
    }
    void advanceMilliseconds(std::int64_t milliseconds) { microsecondsSinceEpoch += milliseconds * 1000; }

private:
    static timeval now() {
        const std::int64_t current = microsecondsSinceEpoch;
        // 1500000 becomes 1 second and 500000 microseconds.
        return timeval{static_cast<time_t>(current / 1000000), static_cast<suseconds_t>(current % 1000000)};
    }

    static inline std::atomic<std::int64_t> microsecondsSinceEpoch{0};
};
