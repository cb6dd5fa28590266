#pragma once

#include <sys/time.h>

#include <cstdint>

#include "hvutil/String.h"

namespace hv::util::system {

// The wall clock in milliseconds, sleeping, and platform queries that have fixed answers here.
class System {
public:
    System() = delete;

    // Where the time of day comes from; tests put a clock of their own in place of the system's.
    using TimeOfDaySource = timeval (*)();

    // Milliseconds since the epoch; follows changes of the system time.
    static std::uint64_t getSysMils();
    // The time of day from the current source.
    static timeval getTimeOfDay();
    // Replaces the source for the whole process; null restores the system clock.
    static void setTimeOfDaySource(TimeOfDaySource source);
    static void sleep(std::uint64_t milliseconds);
    static bool isWin64();
    static bool isWow64();
    static std::uint16_t getProcessorArchitecture();
    static string::String getCurrentUserName();
    // Not available on this platform: always throws std::runtime_error.
    [[noreturn]] static void generateUUID();
};

}  // namespace hv::util::system
