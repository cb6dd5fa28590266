/*
 * Checks that callers are served one at a time and that waiters on a FifoMutex get in by order of
 * arrival. The first test queues four threads on the mutex itself; the second sends two requests
 * through the server and holds the store's write lock to keep the first under way. Both fix the
 * order of events by polling the number of waiters instead of sleeping.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Corvant/methods/FifoMutex.h"
#include "ServerHarness.h"

namespace {

using namespace std::chrono_literals;

// For hang detection only.
constexpr auto hangGuard = 30s;

// Polls until the condition holds; false when the hang guard passes first.
bool eventually(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + hangGuard;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

TEST(FifoMutex, LetsWaitersInOneAtATimeInTheOrderTheyCame) {
    FifoMutex mutex;
    // Taken before any waiter starts, so that all four have to queue.
    std::unique_lock<FifoMutex> held(mutex);
    std::mutex orderMutex;
    std::vector<int> order;
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    std::vector<std::thread> waiters;
    for (int n = 1; n <= 4; ++n) {
        waiters.emplace_back([&, n] {
            const std::lock_guard<FifoMutex> turn(mutex);
            // ++inside gives the count including this thread, so more than 1 means that two
            // threads hold the mutex together. Once set, the flag stays set.
            overlapped = overlapped || ++inside > 1;
            {
                // order has its own mutex, so that a FifoMutex that lets two threads in shows up
                // as a failed check and not as a data race on the vector.
                const std::lock_guard<std::mutex> lock(orderMutex);
                order.push_back(n);
            }
            // Gives the other threads a chance to run while this one is inside, so that an overlap
            // would be noticed.
            std::this_thread::yield();
            --inside;
        });
        // The next one comes only once this one is waiting.
        ASSERT_TRUE(eventually([&] { return mutex.waiting() == n; }));
    }
    held.unlock();
    for (std::thread& waiter : waiters) waiter.join();

    EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));
    EXPECT_FALSE(overlapped);
    EXPECT_EQ(mutex.waiting(), 0);
}

TEST(CommandDispatcher, ARequestWaitsForTheOneUnderWay) {
    ServerHarness& server = ServerHarness::get();
    server.reset();
    LDB::WriteGuard storeHeld = server.store().lockWrites();
    // The create is served, and stays under way, until the store is let go.
    auto create = std::async(std::launch::async,
                             [&] { return server.send(call("create", R"({"data":1,"subject":"/x"})")); });
    // The ping may start only after this: sent earlier, it could reach the dispatcher first and
    // rightly be answered first.
    ASSERT_TRUE(eventually([&] { return server.store().waitingWriters() == 1; }));
    auto ping = std::async(std::launch::async, [&] { return server.send(call("ping", "{}", 2)); });
    const bool waited = eventually([&] {
        // An early answer also ends the polling, so that failure shows at once and not after the
        // full hang guard.
        return server.commands().waitingCalls() == 1 || ping.wait_for(0s) == std::future_status::ready;
    });
    // Has to be read before the store is let go, since after that the ping may be answered at any
    // moment.
    const bool answeredFirst = ping.wait_for(0s) == std::future_status::ready;
    storeHeld.unlock();

    EXPECT_TRUE(waited && !answeredFirst) << "the ping was served beside the create";
    ASSERT_EQ(create.wait_for(hangGuard), std::future_status::ready);
    ASSERT_EQ(ping.wait_for(hangGuard), std::future_status::ready);
    EXPECT_EQ(create.get(), result(R"({"data":1,"subject":"/x"})"));
    EXPECT_EQ(ping.get(), result(R"(["pong"])", 2));
}

}  // namespace
