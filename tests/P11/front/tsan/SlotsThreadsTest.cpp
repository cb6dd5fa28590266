/*
 * Runs five threads against the PKCS#11 entry points: one changes cards and restarts the library
 * while the other four call it until a shared flag stops them. Checked calls hand their return
 * value to one shared counter with the values the race allows, since a slot, a session or the
 * library itself may vanish between two calls. The changing thread is joined first, then the
 * library is finalised, then the rest are joined.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#include "P11/front/LibraryExports.h"
#include "Results.h"
#include "repostandin/ScriptedRepository.h"

namespace {

constexpr int slotRounds = 60;

}  // namespace

// Slots come and go while other threads list them, open and use sessions, wait for events, and
// initialise and finalise the library.
TEST(SlotsThreads, SlotsSessionsAndEventsFromManyThreadsAtOnce) {
    // The environment is changed before the threads start and restored after they are joined,
    // because setenv is not thread-safe against readers of the environment.
    ASSERT_EQ(0, ::setenv("HV_LOG_PKCS11", "nothing-usable", 1));
    ScriptedRepository repository;
    repository.placeCard("R0", "alpha", 1);
    repository.placeCard("R1", "beta", 2);
    Results results;
    testing::internal::CaptureStderr();
    results.expect(C_Initialize(nullptr), {CKR_OK});
    std::atomic<bool> done{false};

    std::vector<std::thread> threads;
    threads.emplace_back([&] {
        for (int round = 0; round < slotRounds; ++round) {
            // Each change waits for polls to see the one before, bounded so a stuck poll ends the test.
            const std::size_t seen = repository.requests();
            const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            // Twenty more requests end the wait early; at the time limit the round simply goes on.
            while (repository.requests() < seen + 20 && std::chrono::steady_clock::now() < giveUp)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            repository.placeCard("R0", "alpha", 10 + round);  // a new slot for the changed card
            repository.setReader("R1", round % 2 == 0 ? "" : "/cards/beta");
            // Rounds 9, 19 and so on up to 59 restart the library, six times in all. No other
            // thread calls these two functions while this one runs, so CKR_OK is the only result
            // allowed.
            if (round % 10 == 9) {
                results.expect(C_Finalize(nullptr), {CKR_OK});
                results.expect(C_Initialize(nullptr), {CKR_OK});
            }
        }
        done = true;
    });
    threads.emplace_back([&] {
        while (!done) {
            CK_ULONG count = 0;
            results.expect(C_GetSlotList(CK_TRUE, nullptr, &count), {CKR_OK, CKR_CRYPTOKI_NOT_INITIALIZED});
            // One spare entry leaves room for a slot that appears between the calls and keeps the
            // pointer non-null when the count is 0, as a null pointer would ask for the count
            // again.
            std::vector<CK_SLOT_ID> slots(count + 1);
            count = slots.size();
            results.expect(C_GetSlotList(CK_TRUE, slots.data(), &count),
                           {CKR_OK, CKR_BUFFER_TOO_SMALL, CKR_CRYPTOKI_NOT_INITIALIZED});
            // After CKR_BUFFER_TOO_SMALL the count may exceed the vector, for example 4 wanted
            // with 2 entries, so the smaller number bounds the walk.
            for (CK_ULONG index = 0; index < std::min<CK_ULONG>(count, slots.size()); ++index) {
                CK_SLOT_INFO slotInfo{};
                results.expect(C_GetSlotInfo(slots[index], &slotInfo),
                               {CKR_OK, CKR_SLOT_ID_INVALID, CKR_CRYPTOKI_NOT_INITIALIZED});
                CK_TOKEN_INFO tokenInfo{};
                results.expect(C_GetTokenInfo(slots[index], &tokenInfo),
                               {CKR_OK, CKR_SLOT_ID_INVALID, CKR_CRYPTOKI_NOT_INITIALIZED});
            }
        }
    });
    threads.emplace_back([&] {
        CK_UTF8CHAR pin[] = "1234";
        for (CK_SLOT_ID slotID = 0; !done; slotID = (slotID + 1) % 4) {
            CK_SESSION_HANDLE hSession = 0;
            const CK_RV opened =
                C_OpenSession(slotID, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &hSession);
            results.expect(
                opened, {CKR_OK, CKR_SLOT_ID_INVALID, CKR_TOKEN_NOT_PRESENT, CKR_CRYPTOKI_NOT_INITIALIZED});
            if (opened != CKR_OK) continue;
            const std::initializer_list<CK_RV> gone = {CKR_OK, CKR_SESSION_HANDLE_INVALID,
                                                       CKR_CRYPTOKI_NOT_INITIALIZED};
            CK_SESSION_INFO info{};
            results.expect(C_GetSessionInfo(hSession, &info), gone);
            results.expect(C_Logout(hSession), gone);
            results.expect(C_Login(hSession, CKU_USER, pin, 4), gone);
            results.expect(C_CloseSession(hSession), gone);
        }
    });
    threads.emplace_back([&] {
        while (!done) {
            CK_SLOT_ID slotID = 0;
            results.expect(C_WaitForSlotEvent(CKF_DONT_BLOCK, &slotID, nullptr),
                           {CKR_OK, CKR_NO_EVENT, CKR_CRYPTOKI_NOT_INITIALIZED});
        }
    });
    // A blocking waiter ends with an event or at a finalisation.
    threads.emplace_back([&] {
        while (!done) {
            CK_SLOT_ID slotID = 0;
            results.expect(C_WaitForSlotEvent(0, &slotID, nullptr), {CKR_OK, CKR_CRYPTOKI_NOT_INITIALIZED});
        }
    });
    threads[0].join();
    // The blocking waiter tests the flag only between calls, so this finalisation must come before
    // its join or it could wait for an event forever. It must also follow the first join, or it
    // could collide with that thread's own restarts.
    results.expect(C_Finalize(nullptr), {CKR_OK});
    for (std::size_t index = 1; index < threads.size(); ++index) {
        threads[index].join();
    }
    testing::internal::GetCapturedStderr();
    ::unsetenv("HV_LOG_PKCS11");
    EXPECT_EQ(0, results.unexpected);
}
