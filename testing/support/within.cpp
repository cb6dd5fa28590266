/*
 * Polls a condition every 20 ms against the steady clock, which changes of the system time do not
 * move.
 */
#include "testing/support/within.h"

#include <thread>

namespace testsupport {

bool within(std::chrono::milliseconds bound, const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!condition()) {
        // Checked only after the condition has failed, so even a zero bound tests it once.
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

}  // namespace testsupport
