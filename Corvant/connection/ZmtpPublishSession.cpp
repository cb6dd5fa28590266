/*
 * Reads a subscriber's messages and keeps the set of prefixes that published frames are matched
 * against. advance drives the wire parser: startFrame decides from the announced size whether a
 * frame is refused, kept or skipped, and endFrame applies a kept first frame as a subscription or
 * a cancellation.
 */
#include "Corvant/connection/ZmtpPublishSession.h"

namespace zmqlayer {

namespace {
const ZmtpWire::SocketTypes kPublishTypes{"PUB", {"SUB", "XSUB"}};
constexpr char kSubscribe = 1;
constexpr char kCancel = 0;
}  // namespace

ZmtpPublishSession::ZmtpPublishSession(Limits limits) : _limits(limits), _wire(kPublishTypes) {}

void ZmtpPublishSession::take(std::string_view bytes) { _wire.take(bytes); }

bool ZmtpPublishSession::handshakeDone() const { return _wire.handshakeDone(); }

void ZmtpPublishSession::appendMessage(std::string& output, std::string_view frame) {
    ZmtpWire::appendFrame(output, false, frame);
}

bool ZmtpPublishSession::wants(std::string_view frame) const {
    // An empty prefix matches every frame. A prefix longer than the frame matches nothing, since
    // substr stops at the frame's end.
    for (const std::string& prefix : _prefixes)
        if (frame.substr(0, prefix.size()) == prefix) return true;
    return false;
}

bool ZmtpPublishSession::advance(std::string& output) {
    for (;;) {
        switch (_wire.next(output)) {
            case ZmtpWire::Step::NeedMore:
                return true;
            case ZmtpWire::Step::Broken:
                return false;
            case ZmtpWire::Step::FrameStarts:
                if (!startFrame()) _wire.breakOff();
                continue;
            case ZmtpWire::Step::FrameEnds:
                if (!endFrame()) _wire.breakOff();
                continue;
        }
    }
}

bool ZmtpPublishSession::startFrame() {
    if (_wire.frameSize() > _limits.largestSubscription) return false;
    if (_firstFrame) _wire.keepFrame();
    return true;
}

bool ZmtpPublishSession::endFrame() {
    // Saved before _firstFrame moves on to describe the next frame.
    const bool first = _firstFrame;
    _firstFrame = !_wire.moreFrames();
    if (!first) return true;
    std::string message = _wire.takeFrame();
    if (message.empty()) return true;
    const char flag = message[0];
    message.erase(0, 1);
    if (flag == kCancel) {
        _prefixes.erase(message);
    } else if (flag == kSubscribe && _prefixes.count(message) == 0) {
        // Reached only for a new prefix: with a limit of 64, repeating a kept one is always
        // accepted, while a 65th distinct one ends the connection.
        if (_prefixes.size() == _limits.mostPrefixes) return false;
        _prefixes.insert(std::move(message));
    }
    return true;
}

}  // namespace zmqlayer
