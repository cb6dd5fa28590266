#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <system_error>

#include "Protocol/zmq/SubscribeSocket.h"

namespace zmqlayer {

// Feeds every frame of a subscription to a callback, in arrival order, until a cancel flag is raised
// or the context is terminated. The owner runs `run` on a thread of its own.
class SubscriberLoop {
public:
    struct Handlers {
        std::function<void(const std::string& frame)> frame;
        std::function<void(std::size_t size)> skipped;             // a frame too long, or of several parts
        std::function<void(const std::string& what)> error;        // the loop goes on after it
        std::function<void(const std::error_code& reason)> ended;  // always "Operation canceled"
    };

    // The longest wait before the cancel flag is looked at again.
    static constexpr std::chrono::milliseconds kPollInterval{100};

    // The socket and the flag must outlive the loop. Handlers left empty are not called.
    SubscriberLoop(SubscribeSocket& socket, const std::atomic<bool>& cancel, Handlers handlers);

    // Receives until the flag is raised or the context is terminated, then calls `ended`. Errors,
    // including those a handler raises, go to `error` and the loop goes on.
    void run();

private:
    void receiveOne();

    SubscribeSocket& _socket;
    const std::atomic<bool>& _cancel;
    Handlers _handlers;
};

}  // namespace zmqlayer
