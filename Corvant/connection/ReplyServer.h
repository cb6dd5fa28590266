#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

#include "Corvant/connection/ReceivedRequest.h"
#include "Corvant/connection/ZmtpServerLoop.h"
#include "Protocol/zmq/FrameLimits.h"

namespace zmqlayer {

// The reply end of ZeroMQ request/reply on a loopback port, and the loop that answers on it: it
// accepts the TCP connections of request sockets itself and speaks the ZeroMQ wire on each, so that
// every connection stands alone (a peer that sends junk loses only its own connection), a peer its
// admission refuses, asked with the user at the far end while the accepted connection is held,
// costs it nothing beyond the accept, and no peer can make it buffer more than one frame's worth.
// The owner runs `run` on a thread of its own, and ends it with `stop` and a join.
class ReplyServer {
public:
    // Turns one received message into the reply text; an empty text is sent as an empty frame.
    using Handler = std::function<std::string(const ReceivedRequest&)>;
    // Whether a requester whose far end belongs to `peerUid` (empty when unknown) is let in.
    using Admission = ZmtpServerLoop::Admission;

    // A first frame up to this size reaches the handler whole; a longer one only as its size.
    static constexpr std::size_t kKeptFrameSize = FrameLimits::kKept;
    // A frame announced longer than this ends its connection before any of it is read.
    static constexpr std::size_t kLargestFrameSize = FrameLimits::kLargest;
    // A connection that has not finished the handshake by then is closed.
    static constexpr std::chrono::seconds kHandshakeBound = ZmtpServerLoop::kHandshakeBound;

    // Listens on "tcp://127.0.0.1:<port>" (port 0: a free port); raises std::system_error on failure.
    ReplyServer(int port, Handler handler, Admission admission);

    ReplyServer(const ReplyServer&) = delete;
    ReplyServer& operator=(const ReplyServer&) = delete;

    // The bound port.
    int port() const;
    // "tcp://127.0.0.1:<the bound port>".
    std::string endpoint() const;

    // Receives and answers messages until `stop` is called. A message already received is answered,
    // and its reply given a short while to leave, before the loop ends. An error raised by the
    // handler ends the loop and is raised to the caller.
    void run();

    // Asks the loop to end. May be called from any thread.
    void stop();

    // True while `run` is receiving and no stop was asked for.
    bool is_available() const;

private:
    class Requester;

    Handler _handler;
    ZmtpServerLoop _loop;
};

}  // namespace zmqlayer
