/*
 * Lets a test receive notifications without losing the first ones: a ZeroMQ subscription takes
 * effect some time after connecting, so join keeps causing changes until one gets through, and
 * drain collects what follows.
 */
#include "Subscription.h"

namespace programtest {

namespace {
using Clock = std::chrono::steady_clock;
constexpr std::chrono::seconds joinBound{20};
constexpr std::chrono::milliseconds probeInterval{200};
}  // namespace

Subscription::Subscription(const std::string& endpoint) : _socket(endpoint) {}

bool Subscription::join(zmqlayer::RequestClient& client) {
    const auto deadline = Clock::now() + joinBound;
    for (int probe = 0; Clock::now() < deadline; ++probe) {
        client.request(R"({"id":1,"jsonrpc":"2.0","method":"create","params":{"subject":"/joinprobe)" +
                       std::to_string(probe) + R"(","data":{}}})");
        if (_socket.receive(probeInterval).status == zmqlayer::SubscribeSocket::Received::Status::Frame) {
            // Frames of earlier probes may still be on their way; left in, they would turn up in
            // the caller's first drain.
            drain(probeInterval);
            return true;
        }
    }
    return false;
}

std::vector<std::string> Subscription::drain(std::chrono::milliseconds quiet) {
    std::vector<std::string> frames;
    for (;;) {
        auto received = _socket.receive(quiet);
        // The quiet period starts anew with each frame, so a steady stream keeps this loop
        // running.
        if (received.status == zmqlayer::SubscribeSocket::Received::Status::TimedOut) return frames;
        if (received.status == zmqlayer::SubscribeSocket::Received::Status::Frame)
            frames.push_back(std::move(received.frame));
    }
}

}  // namespace programtest
