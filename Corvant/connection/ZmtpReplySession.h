#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "Corvant/connection/ZmtpWire.h"

namespace zmqlayer {

// The ZeroMQ wire (ZMTP 3 with NULL security) of one connection to a reply endpoint, as the reply
// side speaks it to a request or dealer socket, without any I/O: bytes read from the peer go in,
// bytes to write and whole requests come out. A request is what follows the envelope's empty frame.
//
// Memory stays bounded whatever the peer sends: only the first request frame is kept, up to a
// limit; longer frames and further frames are counted and dropped as they arrive, and a frame
// announced longer than the largest allowed ends the connection before any of it is read.
class ZmtpReplySession {
public:
    struct Limits {
        std::size_t keptFrame;     // the first request frame is kept up to this size, else only counted
        std::size_t largestFrame;  // a longer frame breaks the connection
    };

    struct Request {
        std::string firstFrame;      // empty when longer than the kept size
        std::size_t frameCount = 0;  // frames after the envelope
        std::size_t totalSize = 0;   // bytes over those frames
    };

    enum class Step {
        NeedMore,  // everything taken so far is parsed
        Request,   // a whole request is ready in request()
        Broken,    // the peer broke the protocol: close the connection
    };

    explicit ZmtpReplySession(Limits limits);

    // Appends bytes read from the connection to what is still to parse.
    void take(std::string_view bytes);

    // Parses up to the end of the next request, appending to `output` whatever the handshake or a
    // heartbeat needs sent. After Step::Broken every call gives Step::Broken.
    Step next(std::string& output);

    // The request of the last Step::Request, until the next call to next.
    const Request& request() const;

    // True once the peer's greeting and READY command were accepted.
    bool handshakeDone() const;

    // Appends the reply to a request as one message: the envelope's empty frame, then the text.
    static void appendReply(std::string& output, std::string_view reply);

private:
    bool startFrame();
    bool endFrame();

    Limits _limits;
    ZmtpWire _wire;
    std::size_t _frameIndex = 0;  // of the message being read; 0: the envelope
    Request _building;
    Request _ready;
};

}  // namespace zmqlayer
