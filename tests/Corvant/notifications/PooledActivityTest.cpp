#include <Poco/ThreadPool.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>

#include "Corvant/notifications/PooledActivity.h"

namespace {

constexpr auto hangGuard = std::chrono::seconds(30);

}  // namespace

TEST(PooledActivity, RunsItsBodyOnceOnAPoolThreadUntilTheBodyEnds) {
    std::atomic<int> runs{0};
    std::promise<std::thread::id> started;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    PooledActivity activity([&] {
        if (runs++ == 0) started.set_value(std::this_thread::get_id());
        released.wait();
    });

    activity.start();
    auto body = started.get_future();
    ASSERT_EQ(std::future_status::ready, body.wait_for(hangGuard));
    EXPECT_NE(std::this_thread::get_id(), body.get());
    EXPECT_TRUE(activity.isRunning());
    activity.start();  // a run is under way: nothing more starts

    release.set_value();
    activity.wait();
    EXPECT_FALSE(activity.isRunning());
    EXPECT_EQ(1, runs);
}

TEST(PooledActivity, StopOnlyAsksAndAStartAfterTheEndRunsAnew) {
    std::atomic<int> runs{0};
    PooledActivity activity([&] {
        ++runs;
        while (!activity.isStopped()) std::this_thread::yield();
    });

    for (int round = 1; round <= 2; ++round) {
        activity.start();
        EXPECT_FALSE(activity.isStopped());
        activity.stop();
        activity.wait();
        EXPECT_TRUE(activity.isStopped());
        EXPECT_EQ(round, runs);
    }
}

// The owner destroys the activity as soon as the wait returns, as a subsystem's stop does; the run,
// even one that ends in an exception, must be done with it by then. ThreadSanitizer checks the
// ordering in its build.
TEST(PooledActivity, MayBeDestroyedAsSoonAsTheWaitReturns) {
    for (int round = 0; round < 200; ++round) {
        auto activity = std::make_unique<PooledActivity>([round] {
            if (round % 2 == 1) throw std::runtime_error("body failed");
        });
        activity->start();
        activity->wait();
        EXPECT_FALSE(activity->isRunning());
        activity.reset();
        // The pool's thread goes back to the pool only after the run let go of the activity; the
        // next round waits for that, so that 200 quick rounds never ask for more threads than the
        // pool holds on a slow machine.
        Poco::ThreadPool::defaultPool().joinAll();
    }
}
