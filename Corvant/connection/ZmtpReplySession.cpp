/*
 * Cuts the bytes of one connection into requests. next drives the wire parser and returns after
 * each whole message; _frameIndex tells the envelope from the frames behind it, startFrame counts
 * frames as they are announced, and endFrame moves the finished request from _building to _ready.
 */
#include "Corvant/connection/ZmtpReplySession.h"

namespace zmqlayer {

namespace {
const ZmtpWire::SocketTypes kReplyTypes{"REP", {"REQ", "DEALER"}};
}  // namespace

ZmtpReplySession::ZmtpReplySession(Limits limits) : _limits(limits), _wire(kReplyTypes) {}

void ZmtpReplySession::take(std::string_view bytes) { _wire.take(bytes); }

const ZmtpReplySession::Request& ZmtpReplySession::request() const { return _ready; }

bool ZmtpReplySession::handshakeDone() const { return _wire.handshakeDone(); }

void ZmtpReplySession::appendReply(std::string& output, std::string_view reply) {
    ZmtpWire::appendFrame(output, true, {});
    ZmtpWire::appendFrame(output, false, reply);
}

ZmtpReplySession::Step ZmtpReplySession::next(std::string& output) {
    for (;;) {
        switch (_wire.next(output)) {
            case ZmtpWire::Step::NeedMore:
                return Step::NeedMore;
            case ZmtpWire::Step::Broken:
                return Step::Broken;
            case ZmtpWire::Step::FrameStarts:
                if (!startFrame()) _wire.breakOff();
                continue;
            case ZmtpWire::Step::FrameEnds:
                if (endFrame()) return Step::Request;
                continue;
        }
    }
}

bool ZmtpReplySession::startFrame() {
    const std::uint64_t size = _wire.frameSize();
    if (size > _limits.largestFrame) return false;
    // The envelope is the request socket's empty frame.
    if (_frameIndex == 0) return size == 0 && _wire.moreFrames();
    // The envelope is not counted: an empty frame followed by frames of 10 and 20 bytes gives
    // frameCount 2 and totalSize 30.
    ++_building.frameCount;
    _building.totalSize += size;
    if (_frameIndex == 1 && size <= _limits.keptFrame) _wire.keepFrame();
    return true;
}

bool ZmtpReplySession::endFrame() {
    // Empty when startFrame did not keep the frame; the counts still include it.
    if (_frameIndex == 1) _building.firstFrame = _wire.takeFrame();
    ++_frameIndex;
    if (_wire.moreFrames()) return false;
    _ready = std::move(_building);
    // The move leaves the old counts in place and the text unspecified, so the next request needs
    // a fresh object.
    _building = Request();
    _frameIndex = 0;
    return true;
}

}  // namespace zmqlayer
