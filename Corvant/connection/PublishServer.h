#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <mutex>
#include <string_view>
#include <vector>

#include "Corvant/connection/OutputQueue.h"
#include "Corvant/connection/ZmtpServerLoop.h"

namespace zmqlayer {

// The publish end of ZeroMQ publish/subscribe on a loopback address, and the loop that serves it:
// it accepts the TCP connections of subscribe sockets itself, lets in only those its admission
// accepts (asked with the user at the far end, found while the connection is held), keeps each
// subscriber's prefixes, and sends each frame to every subscriber that has a prefix of it.
//
// Nothing a subscriber does can grow the server: a subscription message over the largest size, or
// one prefix beyond the most kept, ends its connection unread, and frames beyond a subscriber's
// high-water mark are dropped for that subscriber, as a ZeroMQ publish socket drops them. The owner
// runs `run` on a thread of its own, and ends it with `stop` and a join.
class PublishServer {
public:
    // Whether a subscriber whose far end belongs to `peerUid` (empty when unknown) is let in.
    using Admission = ZmtpServerLoop::Admission;

    // The largest subscription message, and the most distinct prefixes one subscriber keeps: far
    // beyond a real subscriber, which keeps a prefix or two, each no longer than the start of a
    // notification (this project's clients keep the empty one, for every frame).
    static constexpr std::size_t kLargestSubscription = 1024;
    static constexpr std::size_t kMostPrefixes = 64;
    // Frames, and their bytes, queued for one subscriber (or sent and not yet taken by the loop)
    // before further frames are dropped. The frame count is a ZeroMQ socket's default.
    static constexpr std::size_t kHighWaterMark = 1000;
    static constexpr std::size_t kHighWaterBytes = 8 * 1048576;

    // Listens on the address (port 0: a free port); raises std::system_error on failure.
    PublishServer(const sockaddr_in& address, Admission admission);

    PublishServer(const PublishServer&) = delete;
    PublishServer& operator=(const PublishServer&) = delete;

    // The bound port.
    int port() const;

    // Publishes the frame as one message, without waiting. Any thread may send; the frames of one
    // thread leave in the order of its calls.
    void send(std::string_view frame);

    // Serves subscribers until `stop` is called, then gives the frames sent before the stop a
    // short while to reach them.
    void run();
    // Asks the loop to end. May be called from any thread.
    void stop();

private:
    class Subscriber;
    struct Published {
        OutputQueue::Chunk message;  // the frame as it goes on the wire
        std::size_t headerSize;      // the bytes before the frame's own
    };

    void deliver();

    std::mutex _sentMutex;
    std::vector<Published> _sent;  // sent and not yet taken by the loop
    std::size_t _sentBytes = 0;
    ZmtpServerLoop _loop;
};

}  // namespace zmqlayer
