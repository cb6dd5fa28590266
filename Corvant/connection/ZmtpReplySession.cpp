#include "Corvant/connection/ZmtpReplySession.h"

#include <algorithm>

namespace zmqlayer {

namespace {

constexpr std::size_t kGreetingSize = 64;
constexpr std::size_t kSignatureEnd = 9;
constexpr std::size_t kMajorVersion = 10;
constexpr std::size_t kMechanism = 12;
constexpr std::size_t kMechanismSize = 20;
constexpr std::uint8_t kLowestMajorVersion = 3;

constexpr std::uint8_t kMore = 0x01;
constexpr std::uint8_t kLong = 0x02;
constexpr std::uint8_t kCommand = 0x04;

// Commands are short (READY with a few properties, PING); a longer one is no honest peer's.
constexpr std::size_t kLargestCommand = 65536;

constexpr std::string_view kReady = "\x05READY";
constexpr std::string_view kPing = "\x04PING";
constexpr std::string_view kPong = "\x04PONG";
constexpr std::string_view kSocketType = "Socket-Type";
constexpr std::size_t kPingTtlSize = 2;
constexpr std::size_t kLargestPingContext = 16;

// Signature, version 3.0, mechanism "NULL", not as server, filler.
const std::string& ourGreeting() {
    static const std::string greeting = [] {
        std::string bytes(kGreetingSize, '\0');
        bytes[0] = '\xff';
        bytes[kSignatureEnd] = '\x7f';
        bytes[kMajorVersion] = static_cast<char>(kLowestMajorVersion);
        bytes.replace(kMechanism, 4, "NULL");
        return bytes;
    }();
    return greeting;
}

void appendFrame(std::string& output, std::uint8_t flags, std::string_view body) {
    if (body.size() > 255) {
        output.push_back(static_cast<char>(flags | kLong));
        for (int shift = 56; shift >= 0; shift -= 8)
            output.push_back(static_cast<char>((static_cast<std::uint64_t>(body.size()) >> shift) & 0xff));
    } else {
        output.push_back(static_cast<char>(flags));
        output.push_back(static_cast<char>(body.size()));
    }
    output.append(body);
}

std::uint64_t bigEndian(std::string_view bytes) {
    std::uint64_t value = 0;
    for (const char byte : bytes) value = (value << 8) | static_cast<std::uint8_t>(byte);
    return value;
}

// The value of "Socket-Type" among the properties of a READY command, empty when missing or malformed.
std::string_view socketTypeOf(std::string_view properties) {
    while (!properties.empty()) {
        const std::size_t nameSize = static_cast<std::uint8_t>(properties[0]);
        if (properties.size() < 1 + nameSize + 4) return {};
        const std::string_view name = properties.substr(1, nameSize);
        const std::uint64_t valueSize = bigEndian(properties.substr(1 + nameSize, 4));
        properties.remove_prefix(1 + nameSize + 4);
        if (properties.size() < valueSize) return {};
        if (name == kSocketType) return properties.substr(0, valueSize);
        properties.remove_prefix(valueSize);
    }
    return {};
}

}  // namespace

ZmtpReplySession::ZmtpReplySession(Limits limits) : _limits(limits) {}

std::string_view ZmtpReplySession::greeting() { return ourGreeting(); }

void ZmtpReplySession::take(std::string_view bytes) {
    if (_stage == Stage::Broken) return;
    // Parsed bytes are dropped before new ones come in, so the buffer holds only what is unparsed.
    _input.erase(0, _parsed);
    _parsed = 0;
    _input.append(bytes);
}

std::size_t ZmtpReplySession::available() const { return _input.size() - _parsed; }

const ZmtpReplySession::Request& ZmtpReplySession::request() const { return _ready; }

bool ZmtpReplySession::handshakeDone() const { return _stage == Stage::Traffic; }

void ZmtpReplySession::appendReply(std::string& output, std::string_view reply) {
    appendFrame(output, kMore, {});
    appendFrame(output, 0, reply);
}

ZmtpReplySession::Step ZmtpReplySession::fail() {
    _stage = Stage::Broken;
    _input.clear();
    _parsed = 0;
    return Step::Broken;
}

bool ZmtpReplySession::refuse() {
    fail();
    return false;
}

ZmtpReplySession::Step ZmtpReplySession::next(std::string& output) {
    for (;;) {
        switch (_stage) {
            case Stage::Broken:
                return Step::Broken;
            case Stage::Greeting:
                if (!parseGreeting(output)) return _stage == Stage::Broken ? Step::Broken : Step::NeedMore;
                continue;
            case Stage::Ready:
            case Stage::Traffic:
                break;
        }
        if (!_inFrame) {
            if (!parseFrameHeader()) return _stage == Stage::Broken ? Step::Broken : Step::NeedMore;
        }
        takeFrameBody();
        if (_frameLeft > 0) return Step::NeedMore;
        _inFrame = false;
        if (_use == FrameUse::Command) {
            if (!endCommand(output)) return fail();
            continue;
        }
        const Step step = endMessageFrame();
        if (step != Step::NeedMore) return step;
    }
}

bool ZmtpReplySession::parseGreeting(std::string& output) {
    const std::string_view seen(_input.data() + _parsed, std::min(available(), kGreetingSize));
    // Checked as early as the bytes allow, so that junk is turned away at its first byte.
    if (!seen.empty() && static_cast<std::uint8_t>(seen[0]) != 0xff) return refuse();
    if (seen.size() > kSignatureEnd && (seen[kSignatureEnd] & 0x01) == 0) return refuse();
    if (seen.size() > kMajorVersion && static_cast<std::uint8_t>(seen[kMajorVersion]) < kLowestMajorVersion)
        return refuse();
    if (seen.size() < kGreetingSize) return false;
    if (seen.substr(kMechanism, kMechanismSize) != ourGreeting().substr(kMechanism, kMechanismSize))
        return refuse();
    _parsed += kGreetingSize;
    appendFrame(output, kCommand,
                std::string(kReady) + static_cast<char>(kSocketType.size()) + std::string(kSocketType) +
                    std::string("\0\0\0\3", 4) + "REP");
    _stage = Stage::Ready;
    return true;
}

bool ZmtpReplySession::parseFrameHeader() {
    if (available() < 2) return false;
    const auto flags = static_cast<std::uint8_t>(_input[_parsed]);
    const std::size_t sizeBytes = (flags & kLong) ? 8 : 1;
    if (available() < 1 + sizeBytes) return false;
    const std::uint64_t size = bigEndian(std::string_view(_input.data() + _parsed + 1, sizeBytes));
    _parsed += 1 + sizeBytes;

    _flags = flags;
    _frameLeft = size;
    _inFrame = true;
    if (flags & kCommand) {
        if ((flags & kMore) || size > kLargestCommand) return refuse();
        _use = FrameUse::Command;
        _command.clear();
        return true;
    }
    // Messages come only after both READY commands; the envelope is the REQ socket's empty frame.
    if (_stage != Stage::Traffic || size > _limits.largestFrame) return refuse();
    if (_frameIndex == 0) {
        if (size != 0 || !(flags & kMore)) return refuse();
        _use = FrameUse::Envelope;
        return true;
    }
    ++_building.frameCount;
    _building.totalSize += size;
    _use = (_frameIndex == 1 && size <= _limits.keptFrame) ? FrameUse::FirstFrame : FrameUse::Dropped;
    return true;
}

void ZmtpReplySession::takeFrameBody() {
    const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(_frameLeft, available()));
    const std::string_view bytes(_input.data() + _parsed, count);
    if (_use == FrameUse::Command) _command.append(bytes);
    if (_use == FrameUse::FirstFrame) _building.firstFrame.append(bytes);
    _parsed += count;
    _frameLeft -= count;
}

bool ZmtpReplySession::endCommand(std::string& output) {
    const std::string_view command = _command;
    if (_stage == Stage::Ready) {
        if (command.substr(0, kReady.size()) != kReady) return false;
        const std::string_view type = socketTypeOf(command.substr(kReady.size()));
        if (type != "REQ" && type != "DEALER") return false;
        _stage = Stage::Traffic;
        return true;
    }
    // A heartbeat is answered with its context; any other command means nothing to a reply socket.
    if (command.substr(0, kPing.size()) == kPing && command.size() >= kPing.size() + kPingTtlSize) {
        const std::string_view context = command.substr(kPing.size() + kPingTtlSize, kLargestPingContext);
        appendFrame(output, kCommand, std::string(kPong) + std::string(context));
    }
    return true;
}

ZmtpReplySession::Step ZmtpReplySession::endMessageFrame() {
    ++_frameIndex;
    if (_flags & kMore) return Step::NeedMore;
    _ready = std::move(_building);
    _building = Request();
    _frameIndex = 0;
    return Step::Request;
}

}  // namespace zmqlayer
