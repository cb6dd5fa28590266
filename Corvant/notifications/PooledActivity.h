#pragma once

#include <Poco/Runnable.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>

// A body run on a thread of the process-wide default thread pool, with a stop request the body may
// look at: a subsystem's receive loop. Unlike Poco::Activity, whose wait can return while the run
// still signals its end, `wait` returns only once the run has let go of this object, so the owner
// may destroy it right after.
class PooledActivity : private Poco::Runnable {
public:
    explicit PooledActivity(std::function<void()> body);
    // Asks a run under way to stop and waits for it.
    ~PooledActivity() override;
    PooledActivity(const PooledActivity&) = delete;
    PooledActivity& operator=(const PooledActivity&) = delete;

    // Starts a run unless one is under way; raises when the pool has no thread to give.
    void start();
    // Only asks: the body ends of its own accord.
    void stop();
    void wait();

    bool isStopped() const;
    bool isRunning() const;

private:
    void run() override;

    const std::function<void()> body;
    std::atomic<bool> stopped{false};
    std::atomic<bool> running{false};
    std::mutex mutex;
    std::condition_variable ended;
};
