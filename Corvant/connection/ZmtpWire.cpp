/*
 * Parses the peer's bytes as a resumable state machine and writes the protocol's own replies into
 * the caller's output. Bytes collect in one buffer with a parse offset, and `next` walks it
 * through the greeting, then the READY command, then traffic. It returns at each boundary of a
 * message frame, or when it runs out of input. Commands are handled inside that loop and never
 * reach the caller. Every parser consumes a header only once it is complete, so a call that ran
 * short can simply be repeated after `take`. Broken is final and empties the buffers.
 */
#include "Corvant/connection/ZmtpWire.h"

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

// The first byte of each command name is its length, so comparing this prefix checks length and
// name together. A hex escape swallows following hex digits, so a name beginning with A to F would
// need a split literal.
constexpr std::string_view kReady = "\x05READY";
constexpr std::string_view kPing = "\x04PING";
constexpr std::string_view kPong = "\x04PONG";
constexpr std::string_view kSocketType = "Socket-Type";
constexpr std::size_t kPingTtlSize = 2;
constexpr std::size_t kLargestPingContext = 16;

// Signature, version 3.0, mechanism "NULL", not as server, filler. Version 3.0 keeps a subscriber
// to subscription messages: a peer of version 3.1 would send commands instead.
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

// A body of up to 255 bytes gets a one-byte size; a longer one sets kLong and gets eight bytes,
// highest first. A body of 300 bytes is thus announced as 00 00 00 00 00 00 01 2c.
void appendFrameWithFlags(std::string& output, std::uint8_t flags, std::string_view body) {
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
    // The cast keeps a byte of 0x80 or more from being sign-extended where char is signed, which
    // would overwrite the higher bits.
    for (const char byte : bytes) value = (value << 8) | static_cast<std::uint8_t>(byte);
    return value;
}

// The value of "Socket-Type" among the properties of a READY command, empty when missing or malformed.
std::string_view socketTypeOf(std::string_view properties) {
    while (!properties.empty()) {
        const std::size_t nameSize = static_cast<std::uint8_t>(properties[0]);
        // A property is a name length, the name, four bytes of value size and the value.
        // "Socket-Type" has 11 characters, so 1 + 11 + 4 = 16 bytes must be present before its
        // value size can be read.
        if (properties.size() < 1 + nameSize + 4) return {};
        const std::string_view name = properties.substr(1, nameSize);
        const std::uint64_t valueSize = bigEndian(properties.substr(1 + nameSize, 4));
        properties.remove_prefix(1 + nameSize + 4);
        // Must come before the prefix is removed: removing more than the view holds is undefined
        // behaviour, and the peer chose this size.
        if (properties.size() < valueSize) return {};
        if (name == kSocketType) return properties.substr(0, valueSize);
        properties.remove_prefix(valueSize);
    }
    return {};
}

}  // namespace

ZmtpWire::ZmtpWire(const SocketTypes& types) : _types(types) {}

std::string_view ZmtpWire::greeting() { return ourGreeting(); }

void ZmtpWire::take(std::string_view bytes) {
    if (_stage == Stage::Broken) return;
    // Parsed bytes are dropped before new ones come in, so the buffer holds only what is unparsed.
    _input.erase(0, _parsed);
    _parsed = 0;
    _input.append(bytes);
}

std::size_t ZmtpWire::available() const { return _input.size() - _parsed; }

std::uint64_t ZmtpWire::frameSize() const { return _size; }

bool ZmtpWire::moreFrames() const { return (_flags & kMore) != 0; }

void ZmtpWire::keepFrame() { _keep = true; }

std::string ZmtpWire::takeFrame() { return std::move(_body); }

bool ZmtpWire::handshakeDone() const { return _stage == Stage::Traffic; }

void ZmtpWire::appendFrame(std::string& output, bool more, std::string_view body) {
    appendFrameWithFlags(output, more ? kMore : 0, body);
}

void ZmtpWire::breakOff() {
    _stage = Stage::Broken;
    _input.clear();
    _parsed = 0;
    _body.clear();
}

// Always false, the same answer the parsers give when bytes are missing; `next` tells the two
// apart by looking at the stage.
bool ZmtpWire::refuse() {
    breakOff();
    return false;
}

ZmtpWire::Step ZmtpWire::next(std::string& output) {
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
        // When a frame is already open, its header was consumed by an earlier call and parsing
        // resumes in the body.
        if (!_inFrame) {
            if (!parseFrameHeader()) return _stage == Stage::Broken ? Step::Broken : Step::NeedMore;
            // Returns before any body byte is touched, so that keepFrame or breakOff can still
            // take effect on the whole body.
            if (!_isCommand) return Step::FrameStarts;
        }
        takeFrameBody();
        // A frame of size zero passes here at once, so an empty message frame still gives
        // FrameStarts and then FrameEnds.
        if (_frameLeft > 0) return Step::NeedMore;
        _inFrame = false;
        if (!_isCommand) return Step::FrameEnds;
        if (!endCommand(output)) {
            breakOff();
            return Step::Broken;
        }
    }
}

bool ZmtpWire::parseGreeting(std::string& output) {
    // Nothing is consumed until all 64 bytes are there, so the checks below run again from the
    // first byte on each call.
    const std::string_view seen(_input.data() + _parsed, std::min(available(), kGreetingSize));
    // Checked as early as the bytes allow, so that junk is turned away at its first byte.
    if (!seen.empty() && static_cast<std::uint8_t>(seen[0]) != 0xff) return refuse();
    if (seen.size() > kSignatureEnd && (seen[kSignatureEnd] & 0x01) == 0) return refuse();
    if (seen.size() > kMajorVersion && static_cast<std::uint8_t>(seen[kMajorVersion]) < kLowestMajorVersion)
        return refuse();
    if (seen.size() < kGreetingSize) return false;
    // Compares all 20 bytes, zero padding included, so a longer mechanism name that merely begins
    // with "NULL" is refused.
    if (seen.substr(kMechanism, kMechanismSize) != ourGreeting().substr(kMechanism, kMechanismSize))
        return refuse();
    _parsed += kGreetingSize;
    // The READY body is the command name followed by a single property in the layout socketTypeOf
    // reads, with a four-byte value size.
    std::string ready(kReady);
    ready += static_cast<char>(kSocketType.size());
    ready += kSocketType;
    for (int shift = 24; shift >= 0; shift -= 8)
        ready += static_cast<char>((_types.own.size() >> shift) & 0xff);
    ready += _types.own;
    appendFrameWithFlags(output, kCommand, ready);
    _stage = Stage::Ready;
    return true;
}

bool ZmtpWire::parseFrameHeader() {
    // The flags byte decides how long the header is: two bytes in all, or nine with kLong. A
    // partial header stays unconsumed.
    if (available() < 2) return false;
    const auto flags = static_cast<std::uint8_t>(_input[_parsed]);
    const std::size_t sizeBytes = (flags & kLong) ? 8 : 1;
    if (available() < 1 + sizeBytes) return false;
    const std::uint64_t size = bigEndian(std::string_view(_input.data() + _parsed + 1, sizeBytes));
    _parsed += 1 + sizeBytes;

    _flags = flags;
    _size = size;
    _frameLeft = size;
    _inFrame = true;
    _body.clear();
    _isCommand = (flags & kCommand) != 0;
    // A command is kept to be understood; a message frame only when the caller asks for it.
    _keep = _isCommand;
    // A command's body is buffered whole, so its size is bounded here, before any of it is stored.
    if (_isCommand && ((flags & kMore) || size > kLargestCommand)) return refuse();
    // Messages come only after both READY commands.
    if (!_isCommand && _stage != Stage::Traffic) return refuse();
    return true;
}

void ZmtpWire::takeFrameBody() {
    // The minimum is taken in 64 bits, so a huge announced size is never narrowed. With 300 bytes
    // left and 100 available, 100 are taken and 200 stay due.
    const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(_frameLeft, available()));
    if (_keep) _body.append(_input.data() + _parsed, count);
    _parsed += count;
    _frameLeft -= count;
}

bool ZmtpWire::acceptsPeer(std::string_view type) const {
    return std::find(_types.peers.begin(), _types.peers.end(), type) != _types.peers.end();
}

// False makes `next` break the connection. The first command must be READY with an accepted socket
// type; only then does the stage let message frames through.
bool ZmtpWire::endCommand(std::string& output) {
    const std::string_view command = _body;
    if (_stage == Stage::Ready) {
        if (command.substr(0, kReady.size()) != kReady) return false;
        const std::string_view type = socketTypeOf(command.substr(kReady.size()));
        if (type.empty() || !acceptsPeer(type)) return false;
        _stage = Stage::Traffic;
        return true;
    }
    // A heartbeat is answered with its context; any other command is ignored.
    if (command.substr(0, kPing.size()) == kPing && command.size() >= kPing.size() + kPingTtlSize) {
        // Skips the name and the two bytes after it. A PING of exactly 7 bytes gives an empty
        // context, and one longer than 16 bytes is cut to 16.
        const std::string_view context = command.substr(kPing.size() + kPingTtlSize, kLargestPingContext);
        appendFrameWithFlags(output, kCommand, std::string(kPong) + std::string(context));
    }
    return true;
}

}  // namespace zmqlayer
