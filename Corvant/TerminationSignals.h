#pragma once

#include <chrono>

// SIGINT, SIGQUIT and SIGTERM, taken as requests to stop. They are blocked in the main thread
// before any other thread starts, so every thread inherits the mask and none is killed by them;
// the main thread then collects them where it is ready to stop.
class TerminationSignals {
public:
    // Blocks the three signals in the calling thread; call before any thread is started.
    static void block();

    // Waits at most `timeout` for one of the signals; true when one was collected.
    static bool waitFor(std::chrono::milliseconds timeout);

    // Waits, without limit, until one of the signals is collected.
    static void wait();
};
