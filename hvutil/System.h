#pragma once

#include <cstdint>

#include "hvutil/String.h"

namespace hv::util::system {

// The wall clock in milliseconds, sleeping, and platform queries that have fixed answers here.
class System {
public:
    System() = delete;

    // Milliseconds since the epoch; follows changes of the system time.
    static std::uint64_t getSysMils();
    static void sleep(std::uint64_t milliseconds);
    static bool isWin64();
    static bool isWow64();
    static std::uint16_t getProcessorArchitecture();
    static string::String getCurrentUserName();
    // Not available on this platform: always throws std::runtime_error.
    [[noreturn]] static void generateUUID();
};

}  // namespace hv::util::system
