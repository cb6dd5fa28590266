/*
 * Answers requests in three stages: the loop moves the bytes of each connection, a
 * ZmtpReplySession cuts them into requests, and the handler turns each request into reply text.
 * All of it happens on the thread that calls run, so a slow handler holds up every connection.
 */
#include "Corvant/connection/ReplyServer.h"

#include <string_view>

#include "Corvant/connection/LoopbackAddress.h"
#include "Corvant/connection/ZmtpReplySession.h"
#include "Protocol/zmq/loopbackEndpoint.h"

namespace zmqlayer {

// One request connection: its requests go to the handler.
class ReplyServer::Requester : public ZmtpServerLoop::Session {
public:
    explicit Requester(const Handler& handler)
        : _handler(handler), _session({kKeptFrameSize, kLargestFrameSize}) {}

    void take(std::string_view bytes) override { _session.take(bytes); }

    bool advance(OutputQueue& output) override {
        std::string written;
        // One call yields at most one request. The loop writes its reply out and calls advance
        // again, so requests that arrived together are answered one by one, in order.
        const auto step = _session.next(written);
        if (step == ZmtpReplySession::Step::Request) ZmtpReplySession::appendReply(written, answer());
        if (!written.empty()) output.push(std::move(written));
        return step != ZmtpReplySession::Step::Broken;
    }

    bool handshakeDone() const override { return _session.handshakeDone(); }

private:
    std::string answer() {
        const auto& request = _session.request();
        ReceivedRequest received;
        // A view into the session's request, which stays unchanged until the next call to next.
        received.firstFrame = request.firstFrame;
        received.frameCount = request.frameCount;
        received.totalSize = request.totalSize;
        return _handler(received);
    }

    const Handler& _handler;
    ZmtpReplySession _session;
};

ReplyServer::ReplyServer(int port, Handler handler, Admission admission)
    : _handler(std::move(handler)),
      _loop(loopbackAddress(static_cast<std::uint16_t>(port)), std::move(admission),
            [this] { return std::make_unique<Requester>(_handler); }) {}

std::string ReplyServer::endpoint() const { return loopbackEndpoint(_loop.port()); }

int ReplyServer::port() const { return _loop.port(); }

void ReplyServer::run() { _loop.run(); }

void ReplyServer::stop() { _loop.stop(); }

bool ReplyServer::is_available() const { return _loop.is_available(); }

}  // namespace zmqlayer
