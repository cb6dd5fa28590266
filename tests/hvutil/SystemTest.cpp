/*
 * Checks the millisecond clock, sleeping, the fixed platform answers and the timer that runs on
 * that clock. Some tests compare against the real clock with room for delays; the last one swaps
 * the time source for fakeTimeOfDay, which returns whatever fakeNow holds. The source is shared by
 * all users of System, so a test that replaces it has to restore it before it ends.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "ExpectThrowWithText.h"
#include "hvutil/SimpleTimer.h"
#include "hvutil/System.h"

using hv::util::system::System;
using hv::util::time::SimpleTimer;

namespace {

// The time source is a plain function pointer and can carry no state, so the test passes the time
// through this variable.
timeval fakeNow{};

timeval fakeTimeOfDay() { return fakeNow; }

std::uint64_t systemClockMilliseconds() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::system_clock::now().time_since_epoch())
                                          .count());
}

}  // namespace

TEST(System, MillisecondsFollowTheWallClock) {
    // Bracketed by two readings of the standard wall clock, so a descheduled test still holds.
    const std::uint64_t before = systemClockMilliseconds();
    const std::uint64_t actual = System::getSysMils();
    const std::uint64_t after = systemClockMilliseconds();
    // The slack of 50 ms is added to one side rather than subtracted from the other, where an
    // unsigned value could wrap.
    EXPECT_GE(actual + 50, before);
    EXPECT_LE(actual, after + 50);
}

TEST(System, SleepWaitsAtLeastTheGivenTime) {
    const std::uint64_t before = System::getSysMils();
    System::sleep(30);
    EXPECT_GE(System::getSysMils() - before, 30u);
}

TEST(System, PlatformQueriesHaveFixedAnswers) {
    EXPECT_FALSE(System::isWin64());
    EXPECT_FALSE(System::isWow64());
    EXPECT_EQ(0xFFFF, System::getProcessorArchitecture());
    EXPECT_TRUE(System::getCurrentUserName().empty());
    expectThrowWithText<std::runtime_error>([] { System::generateUUID(); },
                                            "UUID generation not implemented on *nix!");
}

TEST(SimpleTimer, ElapsesOnceItsPeriodHasRunOutAndStaysElapsed) {
    EXPECT_TRUE(SimpleTimer(0).elapsed());

    const std::uint64_t start = System::getSysMils();
    const SimpleTimer timer(200);
    // Asked before the clock is read again: when less than the period has passed since `start`
    // then, the timer, which started later, had not run out when asked.
    const bool elapsedAtOnce = timer.elapsed();
    if (System::getSysMils() - start < 200) {
        EXPECT_FALSE(elapsedAtOnce);
    }
    while (!timer.elapsed()) {
        ASSERT_LT(System::getSysMils() - start, 60000u) << "timer never elapsed";
        System::sleep(10);
    }
    EXPECT_GE(System::getSysMils() - start, 200u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(timer.elapsed());
    }
    // Asking elapsed(), however often, does not count as an iteration.
    EXPECT_EQ(0u, timer.getIterations());
    EXPECT_FALSE(SimpleTimer(60 * 60 * 1000).elapsed());
}

TEST(System, ReplacedTimeOfDaySourceDrivesMillisecondsAndTimersUntilRestored) {
    fakeNow = timeval{1000, 999999};
    System::setTimeOfDaySource(&fakeTimeOfDay);
    EXPECT_EQ(1000u, System::getTimeOfDay().tv_sec);
    // 1000 s and 999999 µs make 1000999 ms: the rest below a millisecond is cut off, not rounded
    // up.
    EXPECT_EQ(1000999u, System::getSysMils());

    const SimpleTimer timer(15000);
    // Started at 1000999 ms with a period of 15000 ms, the timer is due at 1015999 ms. 998999 µs
    // still reads as 1015998 ms; one microsecond more reaches the due time exactly.
    fakeNow = timeval{1015, 998999};
    EXPECT_FALSE(timer.elapsed());
    fakeNow = timeval{1015, 999000};
    EXPECT_TRUE(timer.elapsed());

    // A null source brings the real clock back, which the comparison below confirms.
    System::setTimeOfDaySource(nullptr);
    const std::uint64_t before = systemClockMilliseconds();
    EXPECT_GE(System::getSysMils() + 50, before);
}
