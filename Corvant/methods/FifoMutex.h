#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

// A mutex that lets the threads waiting for it in one at a time, in the order they asked.
class FifoMutex {
public:
    void lock();
    void unlock();

    // How many threads are waiting to get in right now: shows that a thread has reached the mutex
    // another holds, which no timing can.
    int waiting() const;

private:
    mutable std::mutex mutex;
    std::condition_variable turnChanged;
    std::uint64_t nextTicket = 0;
    std::uint64_t serving = 0;
};
