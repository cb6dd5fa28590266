// Slot events against a scripted repository, whose request count tells when a waiter has polled.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "ModuleCalls.h"
#include "repostandin/ScriptedRepository.h"

namespace {

using namespace std::chrono_literals;

// Limits how long a test waits for something that should happen soon. The waits end as soon as
// their condition holds, so the full time is spent only on a hang.
constexpr auto eventHangGuard = 30s;

class SlotEvents : public testing::Test {
protected:
    SlotEvents() {
        repository.placeCard("R0", "alpha", 5);
        repository.placeCard("R1", "beta", 6);
    }

    // Ends a waiter that is still blocked when a test fails, so the test ends too.
    struct FinalizeOnExit {
        // Must be declared after the future it guards. Locals are destroyed in reverse order, so
        // this finalises first and the waiter returns; a future from std::async blocks in its
        // destructor until its thread ends.
        ~FinalizeOnExit() { C_Finalize(nullptr); }
    };

    static CK_RV waitForEvent(CK_FLAGS flags, CK_SLOT_ID& slotID) {
        return C_WaitForSlotEvent(flags, &slotID, nullptr);
    }

    // Blocks until the repository has received `count` more requests than it had at `before`.
    void awaitRequests(std::size_t before, std::size_t count) {
        const auto giveUp = std::chrono::steady_clock::now() + eventHangGuard;
        while (repository.requests() < before + count && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::sleep_for(5ms);
        ASSERT_GE(repository.requests(), before + count);
    }

    // Declared before the library, so it is built first and still answers while the library is
    // torn down.
    ScriptedRepository repository;
    InitializedLibrary library;
};

TEST_F(SlotEvents, QueuedEventsAreHandedOutOneByOne) {
    ASSERT_EQ((std::vector<CK_SLOT_ID>{0, 1}), slotList());
    CK_SLOT_ID slotID = 99;
    EXPECT_EQ(CKR_OK, waitForEvent(CKF_DONT_BLOCK, slotID));
    EXPECT_EQ(0u, slotID);
    EXPECT_EQ(CKR_OK, waitForEvent(CKF_DONT_BLOCK, slotID));
    EXPECT_EQ(1u, slotID);
    EXPECT_EQ(CKR_NO_EVENT, waitForEvent(CKF_DONT_BLOCK, slotID));
    // The queue is empty by now, so CKR_ARGUMENTS_BAD instead of CKR_NO_EVENT shows that the
    // arguments are judged before the queue.
    EXPECT_EQ(CKR_ARGUMENTS_BAD, C_WaitForSlotEvent(CKF_DONT_BLOCK, nullptr, nullptr));
    EXPECT_EQ(CKR_ARGUMENTS_BAD, C_WaitForSlotEvent(CKF_DONT_BLOCK, &slotID, &slotID));
}

TEST_F(SlotEvents, ABlockingWaiterReportsANewCardWithoutHoldingUpOtherCalls) {
    ASSERT_EQ((std::vector<CK_SLOT_ID>{0, 1}), slotList());
    CK_SLOT_ID slotID = 99;
    // Drains the events of the two cards already placed; otherwise the blocking call below would
    // return at once with an old one.
    while (waitForEvent(CKF_DONT_BLOCK, slotID) == CKR_OK) {
    }
    repository.setReader("R2", "");
    // A poll reads three readers, the card list and two cards with their provider.
    const std::size_t pollRequests = 2 * 3 + 2 * 2 + 3;
    // Read before the waiter starts, so its first poll counts in full: 13 more requests mean that
    // it has looked at the readers and found no new card.
    const std::size_t before = repository.requests();
    CK_SLOT_ID reported = 99;
    auto waiter = std::async(std::launch::async, [&] { return waitForEvent(0, reported); });
    const FinalizeOnExit unblock;
    awaitRequests(before, pollRequests);

    CK_SLOT_INFO info{};
    // Would hang here if the blocked waiter held a lock that this call needs.
    EXPECT_EQ(CKR_OK, C_GetSlotInfo(0, &info));
    ASSERT_EQ(std::future_status::timeout, waiter.wait_for(0s)) << "no card came yet";
    repository.placeCard("R2", "gamma", 7);
    ASSERT_EQ(std::future_status::ready, waiter.wait_for(eventHangGuard));
    EXPECT_EQ(CKR_OK, waiter.get());
    EXPECT_EQ(2u, reported);
}

TEST_F(SlotEvents, ABlockingWaiterEndsAtFinalize) {
    ASSERT_EQ((std::vector<CK_SLOT_ID>{0, 1}), slotList());
    CK_SLOT_ID slotID = 99;
    while (waitForEvent(CKF_DONT_BLOCK, slotID) == CKR_OK) {
    }
    const std::size_t before = repository.requests();
    auto waiter = std::async(std::launch::async, [&] { return waitForEvent(0, slotID); });
    const FinalizeOnExit unblock;
    // Two requests fewer than with three readers: 4 + 4 + 3 = 11.
    awaitRequests(before, 2 * 2 + 2 * 2 + 3);
    EXPECT_EQ(CKR_OK, C_Finalize(nullptr));
    ASSERT_EQ(std::future_status::ready, waiter.wait_for(eventHangGuard));
    EXPECT_EQ(CKR_CRYPTOKI_NOT_INITIALIZED, waiter.get());
}

}  // namespace
