#include "Corvant/notifications/PooledActivity.h"

#include <Poco/ThreadPool.h>

#include <exception>
#include <utility>

PooledActivity::PooledActivity(std::function<void()> body) : body(std::move(body)) {}

PooledActivity::~PooledActivity() {
    stop();
    wait();
}

void PooledActivity::start() {
    const std::lock_guard<std::mutex> lock(mutex);
    if (running) return;
    stopped = false;
    running = true;
    try {
        Poco::ThreadPool::defaultPool().start(*this);
    } catch (...) {
        running = false;
        throw;
    }
}

void PooledActivity::stop() { stopped = true; }

void PooledActivity::wait() {
    std::unique_lock<std::mutex> lock(mutex);
    ended.wait(lock, [this] { return !running; });
}

bool PooledActivity::isStopped() const { return stopped; }

bool PooledActivity::isRunning() const { return running; }

void PooledActivity::run() {
    std::exception_ptr failure;
    try {
        body();
    } catch (...) {
        failure = std::current_exception();
    }
    {
        // The end is told under the lock, so a waiter returns only after this run has released it.
        const std::lock_guard<std::mutex> lock(mutex);
        running = false;
        ended.notify_all();
    }
    // This object may be gone from here on. The pool's thread reports the failure.
    if (failure) std::rethrow_exception(failure);
}
