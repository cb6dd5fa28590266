/*
 * Takes the time of day from a replaceable source and derives milliseconds from it, while the
 * platform queries return constants. The source pointer is the state shared by the process, atomic
 * so that threads can read it during a replacement.
 */
#include "hvutil/System.h"

#include <sys/time.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace hv::util::system {

namespace {
std::atomic<System::TimeOfDaySource> timeOfDaySource{nullptr};
}  // namespace

timeval System::getTimeOfDay() {
    // Loaded once, so a reset to null after the test cannot affect the call.
    if (const TimeOfDaySource source = timeOfDaySource.load()) {
        return source();
    }
    timeval now{};
    ::gettimeofday(&now, nullptr);
    return now;
}

void System::setTimeOfDaySource(TimeOfDaySource source) { timeOfDaySource.store(source); }

std::uint64_t System::getSysMils() {
    const timeval now = getTimeOfDay();
    // Microseconds are rounded down: 5 s and 999999 us give 5999.
    return static_cast<std::uint64_t>(now.tv_sec) * 1000 + static_cast<std::uint64_t>(now.tv_usec) / 1000;
}

void System::sleep(std::uint64_t milliseconds) {
    // Not usleep: its 32-bit microsecond count would cut sleeps longer than about 71 minutes short.
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

bool System::isWin64() { return false; }

bool System::isWow64() { return false; }

std::uint16_t System::getProcessorArchitecture() { return 0xFFFF; }

string::String System::getCurrentUserName() { return string::String(); }

void System::generateUUID() { throw std::runtime_error("UUID generation not implemented on *nix!"); }

}  // namespace hv::util::system
