/*
 * Hands published frames from the sending threads to the loop's thread, and from there to the
 * subscribers. send encodes a frame and appends it to _sent under _sentMutex; the loop, once
 * woken, runs deliver, which takes the whole batch and offers each frame to every session.
 */
#include "Corvant/connection/PublishServer.h"

#include <string>

#include "Corvant/connection/ZmtpPublishSession.h"

namespace zmqlayer {

namespace {
// Whether one more frame of `size` bytes stays within the high-water mark.
bool hasRoom(std::size_t frames, std::size_t bytes, std::size_t size) {
    // The count is tested before the frame is added, the bytes with it: with 999 frames queued one
    // more is taken, with 1000 none, and a frame that brings the bytes to exactly kHighWaterBytes
    // still fits.
    return frames < PublishServer::kHighWaterMark && bytes + size <= PublishServer::kHighWaterBytes;
}
}  // namespace

// One subscriber's connection.
class PublishServer::Subscriber : public ZmtpServerLoop::Session {
public:
    Subscriber() : _session({kLargestSubscription, kMostPrefixes}) {}

    void take(std::string_view bytes) override { _session.take(bytes); }

    bool advance(OutputQueue& output) override {
        std::string written;
        const bool open = _session.advance(written);
        if (!written.empty()) output.push(std::move(written));
        return open;
    }

    bool handshakeDone() const override { return _session.handshakeDone(); }

    void offer(const Published& frame, OutputQueue& output) const {
        // Prefixes are matched against the frame's own bytes, so the wire header is cut off; the
        // byte limit counts the header too.
        const std::string_view body = std::string_view(*frame.message).substr(frame.headerSize);
        if (_session.wants(body) && hasRoom(output.chunkCount(), output.byteCount(), frame.message->size()))
            output.push(frame.message);
    }

private:
    ZmtpPublishSession _session;
};

PublishServer::PublishServer(const sockaddr_in& address, Admission admission)
    : _loop(
          address, std::move(admission), [] { return std::make_unique<Subscriber>(); },
          [this] { deliver(); }) {}

int PublishServer::port() const { return _loop.port(); }

void PublishServer::send(std::string_view frame) {
    // Encoded once here, off the loop's thread, and shared by every subscriber it goes to.
    std::string message;
    ZmtpPublishSession::appendMessage(message, frame);
    const std::size_t headerSize = message.size() - frame.size();
    bool wasEmpty = false;
    {
        std::lock_guard<std::mutex> lock(_sentMutex);
        if (!hasRoom(_sent.size(), _sentBytes, message.size())) return;
        // Only the frame that ends the empty state needs a wake: deliver takes everything at once,
        // so that wake covers the later ones.
        wasEmpty = _sent.empty();
        _sentBytes += message.size();
        _sent.push_back({std::make_shared<const std::string>(std::move(message)), headerSize});
    }
    if (wasEmpty) _loop.wake();
}

void PublishServer::run() { _loop.run(); }

void PublishServer::stop() { _loop.stop(); }

void PublishServer::deliver() {
    std::vector<Published> sent;
    {
        std::lock_guard<std::mutex> lock(_sentMutex);
        // Swapping keeps the lock short, so senders do not wait while frames go out to sockets.
        sent.swap(_sent);
        _sentBytes = 0;
    }
    if (sent.empty()) return;
    _loop.forEachSession([&sent](ZmtpServerLoop::Session& session, OutputQueue& output) {
        // Every session of this loop is a subscriber: admission makes no other.
        const auto& subscriber = static_cast<const Subscriber&>(session);
        for (const Published& frame : sent) subscriber.offer(frame, output);
    });
}

}  // namespace zmqlayer
