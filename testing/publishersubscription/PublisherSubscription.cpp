/*
 * Reads a publisher's frames from one subscribe socket and hides the probes from the test. A test
 * calls join first, which publishes probes until a frame arrives and then has upToNow read past
 * the rest. After that next, drain and upToNow skip probes, while quietFor counts whatever
 * arrives.
 */
#include "testing/publishersubscription/PublisherSubscription.h"

namespace testsupport {

namespace {

using Status = zmqlayer::SubscribeSocket::Received::Status;

const std::string probeSubject = "/probe";
const std::string endMarkSubject = "/probe/end";

// Searches the raw JSON text. The closing quote or the slash after the subject keeps a longer name
// such as "/probes" from matching.
bool isProbe(const std::string& frame) {
    return frame.find(R"("subject":")" + probeSubject + R"(")") != std::string::npos ||
           frame.find(R"("subject":")" + probeSubject + "/") != std::string::npos;
}

}  // namespace

PublisherSubscription::PublisherSubscription(const std::string& endpoint) : socket(endpoint) {}

bool PublisherSubscription::join(PublisherSubsystem& publisher, std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    bool joined = false;
    while (!joined && std::chrono::steady_clock::now() < deadline) {
        publisher.publish(probeSubject, PublisherSubsystem::PUB_REMOVAL);
        joined = socket.receive(std::chrono::milliseconds(20)).status == Status::Frame;
    }
    // upToNow takes the bound afresh for each frame, so join as a whole can last longer than it.
    return joined && upToNow(publisher, bound).has_value();
}

std::string PublisherSubscription::next(std::chrono::milliseconds wait) {
    for (;;) {
        auto received = socket.receive(wait);
        if (received.status != Status::Frame) return {};
        if (!isProbe(received.frame)) return std::move(received.frame);
    }
}

std::vector<std::string> PublisherSubscription::drain(std::chrono::milliseconds quiet) {
    std::vector<std::string> frames;
    // Only a timeout ends the loop; each arrival starts the quiet period again.
    for (auto received = socket.receive(quiet); received.status != Status::TimedOut;
         received = socket.receive(quiet))
        if (received.status == Status::Frame && !isProbe(received.frame)) frames.push_back(received.frame);
    return frames;
}

std::optional<std::vector<std::string>> PublisherSubscription::upToNow(PublisherSubsystem& publisher,
                                                                       std::chrono::milliseconds wait) {
    // Frames of one publisher arrive in order: everything before the mark was published earlier.
    publisher.publish(endMarkSubject, PublisherSubsystem::PUB_REMOVAL);
    const std::string mark = R"("subject":")" + endMarkSubject + R"(")";
    std::vector<std::string> frames;
    for (;;) {
        auto received = socket.receive(wait);
        if (received.status != Status::Frame) return std::nullopt;
        // The end mark lies below "/probe" and is itself a probe, so it must be looked for before
        // probes are skipped.
        if (received.frame.find(mark) != std::string::npos) return frames;
        if (!isProbe(received.frame)) frames.push_back(std::move(received.frame));
    }
}

bool PublisherSubscription::quietFor(std::chrono::milliseconds wait) {
    return socket.receive(wait).status == Status::TimedOut;
}

}  // namespace testsupport
