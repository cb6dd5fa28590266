/*
 * Checks that C_Finalize changes a count and wakes waiters, so that a waiter which compares the
 * count with an earlier reading ends whichever thread runs first.
 */
#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/thread/locks.hpp>
#include <cstdint>
#include <thread>

#include "P11/front/Globals.h"
#include "P11/front/LibraryExports.h"
#include "testing/support/ScopedEnvironmentVariable.h"

TEST(LibraryExports, FinalizeIsNeverLostOnAWaiterThatTestsTheCount) {
    const testsupport::ScopedEnvironmentVariable loggingOff("HV_LOG_PKCS11", "");
    ASSERT_EQ(CKR_OK, C_Initialize(nullptr));
    std::uint64_t before = 0;
    {
        // The reading must come before C_Finalize, or the waiter would wait for a second change.
        const boost::lock_guard<boost::mutex> lock(g_WaitForSlotEventMutex);
        before = g_FinalizeCount;
    }
    // Whether C_Finalize runs before the waiter begins to wait or while it waits, the waiter ends.
    bool woken = false;
    std::thread waiter([&] {
        boost::unique_lock<boost::mutex> lock(g_WaitForSlotEventMutex);
        // The predicate is tested before the first wait, so a finalisation that has already run
        // ends it at once.
        woken = g_WaitForSlotEventCondition.timed_wait(lock, boost::posix_time::seconds(30),
                                                       [&] { return g_FinalizeCount != before; });
    });
    EXPECT_EQ(CKR_OK, C_Finalize(nullptr));
    waiter.join();
    EXPECT_TRUE(woken);

    EXPECT_EQ(CKR_CRYPTOKI_NOT_INITIALIZED, cfinalize());
    const boost::lock_guard<boost::mutex> lock(g_WaitForSlotEventMutex);
    // One successful and one refused finalisation add exactly one.
    EXPECT_EQ(before + 1, g_FinalizeCount) << "a refused finalisation counted";
}
