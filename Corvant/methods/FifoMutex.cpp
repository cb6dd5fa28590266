/*
 * Hands out numbered tickets and admits the thread whose number is being served, which keeps
 * arrival order.
 */
#include "Corvant/methods/FifoMutex.h"

void FifoMutex::lock() {
    std::unique_lock<std::mutex> guard(mutex);
    const std::uint64_t ticket = nextTicket++;
    turnChanged.wait(guard, [&] { return serving == ticket; });
}

void FifoMutex::unlock() {
    {
        const std::lock_guard<std::mutex> guard(mutex);
        ++serving;
    }
    // Wakes all waiters, since notify_one might pick a thread whose ticket is not next.
    turnChanged.notify_all();
}

int FifoMutex::waiting() const {
    const std::lock_guard<std::mutex> guard(mutex);
    // The holder, if any, took the ticket now served.
    const std::uint64_t inside = nextTicket > serving ? 1 : 0;
    // With nextTicket 5 and serving 2, ticket 2 is inside and 3 and 4 wait: 5 - 2 - 1 = 2.
    return static_cast<int>(nextTicket - serving - inside);
}
