#pragma once

#include <cstddef>
#include <set>
#include <string>
#include <string_view>

#include "Corvant/connection/ZmtpWire.h"

namespace zmqlayer {

// The ZeroMQ wire (ZMTP 3 with NULL security) of one connection to a publish endpoint, as the
// publish side speaks it to a subscribe socket, without any I/O: bytes read from the subscriber go
// in, bytes to write come out, and the subscriber's prefixes are kept.
//
// A subscription is a message whose first byte is 1 (subscribe) or 0 (cancel), followed by the
// prefix; the first frame of any other message is ignored, as are the further frames of a message.
// A subscriber either wants a prefix or not, however often it subscribed to it: a subscribe socket
// cancels a prefix only once nothing on its side wants it any more.
//
// Memory stays bounded whatever the peer sends: a message frame announced longer than the largest
// subscription, or a subscription to one prefix beyond the most kept, ends the connection before
// any of it is read.
class ZmtpPublishSession {
public:
    struct Limits {
        std::size_t largestSubscription;  // bytes of a message frame from the subscriber, flag included
        std::size_t mostPrefixes;         // distinct prefixes kept for the subscriber
    };

    explicit ZmtpPublishSession(Limits limits);

    // Appends bytes read from the connection to what is still to parse.
    void take(std::string_view bytes);

    // Parses everything taken, applying each subscription and appending to `output` whatever the
    // handshake or a heartbeat needs sent. False once the peer broke the protocol or a limit: close
    // the connection. After that every call gives false.
    bool advance(std::string& output);

    // True once the peer's greeting and READY command were accepted.
    bool handshakeDone() const;

    // Whether the frame begins with one of the subscriber's prefixes.
    bool wants(std::string_view frame) const;

    // Appends a published frame as one message.
    static void appendMessage(std::string& output, std::string_view frame);

private:
    bool startFrame();
    bool endFrame();

    Limits _limits;
    ZmtpWire _wire;
    bool _firstFrame = true;  // the frame being read is the first of its message
    std::set<std::string> _prefixes;
};

}  // namespace zmqlayer
