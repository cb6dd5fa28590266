#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "Corvant/publisher/PublisherSubsystem.h"
#include "Protocol/zmq/SubscribeSocket.h"

namespace testsupport {

// A test's subscription to a publisher. A fresh subscription misses what is published before it
// has joined, so joining publishes probes until one comes back. Probes are removals of "/probe" or
// of a path below it, which every subsystem ignores, and no read returns them.
class PublisherSubscription {
public:
    explicit PublisherSubscription(const std::string& endpoint);

    // Probes until one arrives, then reads past every probe sent; false when none came within `bound`.
    bool join(PublisherSubsystem& publisher, std::chrono::milliseconds bound);
    // The next frame other than a probe; empty when none comes within `wait`.
    std::string next(std::chrono::milliseconds wait);
    // Every frame other than a probe that arrives until none has come for `quiet`.
    std::vector<std::string> drain(std::chrono::milliseconds quiet);
    // Every frame other than a probe that was published before this call; none when the frames
    // stop for `wait` before the end is reached.
    std::optional<std::vector<std::string>> upToNow(PublisherSubsystem& publisher,
                                                    std::chrono::milliseconds wait);
    // Whether nothing at all arrives within `wait`.
    bool quietFor(std::chrono::milliseconds wait);

private:
    zmqlayer::SubscribeSocket socket;
};

}  // namespace testsupport
