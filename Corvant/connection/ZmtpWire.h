#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zmqlayer {

// The ZeroMQ wire (ZMTP 3.0 with NULL security) of one accepted connection, without any I/O: the
// greeting and READY handshake, heartbeats, and the frames of the peer's messages one at a time.
// Bytes read from the peer go in; bytes to write, and the start and end of each message frame,
// come out. What a frame means is the caller's business: it learns each frame's size before any of
// its body is read, may break the connection there, and decides whether the body is kept or dropped
// as it arrives, so that memory stays bounded by what the caller chooses to keep.
class ZmtpWire {
public:
    // The socket type this end announces, and those of the peers it serves.
    struct SocketTypes {
        std::string_view own;
        std::array<std::string_view, 2> peers;
    };

    enum class Step {
        NeedMore,     // everything taken so far is parsed
        FrameStarts,  // a message frame begins: see frameSize and moreFrames, and keepFrame
        FrameEnds,    // the message frame is whole: takeFrame gives its body when it was kept
        Broken,       // the peer broke the protocol, or the caller broke off: close the connection
    };

    // The types must outlive the wire.
    explicit ZmtpWire(const SocketTypes& types);

    // The greeting to send as soon as the connection is accepted.
    static std::string_view greeting();

    // Appends bytes read from the connection to what is still to parse.
    void take(std::string_view bytes);

    // Parses up to the start or the end of the next message frame, appending to `output` whatever
    // the handshake or a heartbeat needs sent. After Step::Broken every call gives Step::Broken.
    Step next(std::string& output);

    // The size announced by the frame of the last Step::FrameStarts.
    std::uint64_t frameSize() const;
    // Whether more frames of the same message follow the current one.
    bool moreFrames() const;
    // At Step::FrameStarts: keeps the frame's body for takeFrame instead of dropping it.
    void keepFrame();
    // At Step::FrameEnds: the body of a kept frame, moved out; empty for a dropped one.
    std::string takeFrame();
    // Ends the connection: from now on every call to next gives Step::Broken.
    void breakOff();

    // True once the peer's greeting and READY command were accepted.
    bool handshakeDone() const;

    // Appends one message frame.
    static void appendFrame(std::string& output, bool more, std::string_view body);

private:
    enum class Stage { Greeting, Ready, Traffic, Broken };

    bool parseGreeting(std::string& output);
    bool parseFrameHeader();
    void takeFrameBody();
    bool endCommand(std::string& output);
    bool acceptsPeer(std::string_view type) const;
    bool refuse();  // breakOff, for the parsers that answer whether they went on
    std::size_t available() const;

    const SocketTypes& _types;
    Stage _stage = Stage::Greeting;
    std::string _input;
    std::size_t _parsed = 0;  // bytes of _input already consumed

    // The frame being read.
    bool _inFrame = false;
    bool _isCommand = false;
    bool _keep = false;
    std::uint8_t _flags = 0;
    std::uint64_t _size = 0;
    std::uint64_t _frameLeft = 0;
    std::string _body;  // a command's, or a kept message frame's
};

}  // namespace zmqlayer
