/*
 * Checks how a ZmtpReplySession turns the bytes of a peer into requests, without a socket. Bytes
 * are given to take, and next is then called until it asks for more; on the way it reports
 * finished requests, appends handshake and heartbeat answers to a string, or declares the
 * connection broken. feed does this for a whole byte string and records the result as text. Peer
 * bytes come from RawZmtpClient, and its small limits make the edges reachable with short
 * messages.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Corvant/connection/ZmtpReplySession.h"
#include "Corvant/connection/ZmtpWire.h"
#include "testing/rawzmtp/RawZmtpClient.h"

namespace replysessiontest {
namespace {

using zmqlayer::ZmtpReplySession;
using Step = ZmtpReplySession::Step;
using Wire = RawZmtpClient;

// Small limits, so that the long cases stay cheap: the first frame is kept up to 8 bytes, and a
// frame over 32 bytes breaks the connection.
constexpr ZmtpReplySession::Limits kLimits{8, 32};

// What the session made of the bytes: each request as "<first frame>/<frames>/<bytes>", then
// "broken" if it gave up, and everything it wrote.
struct Outcome {
    std::vector<std::string> requests;
    bool broken = false;
    std::string written;
};

// Feeds the bytes in pieces of `piece` bytes (all at once when 0), as reads from a socket would.
Outcome feed(const std::string& bytes, std::size_t piece = 0) {
    ZmtpReplySession session(kLimits);
    Outcome outcome;
    const std::size_t step = piece == 0 ? bytes.size() : piece;
    for (std::size_t at = 0; at < bytes.size() && !outcome.broken; at += step) {
        session.take(std::string_view(bytes).substr(at, step));
        // One piece may complete several requests, so next is called until it wants more input.
        // The break leaves only this inner loop; the broken flag then ends the feeding.
        for (Step s; (s = session.next(outcome.written)) != Step::NeedMore;) {
            if (s == Step::Broken) {
                outcome.broken = true;
                break;
            }
            // This is a reference into the session, so its values are turned into text before next
            // runs again and may start on another request.
            const auto& request = session.request();
            outcome.requests.push_back(request.firstFrame + "/" + std::to_string(request.frameCount) + "/" +
                                       std::to_string(request.totalSize));
        }
    }
    return outcome;
}

// Every successful handshake writes this first, so a test that compares the written bytes has to
// put it in front of the later answers.
const std::string ourReady = Wire::readyCommand("REP");

TEST(ZmtpReplySession, AnswersTheGreetingWithItsReadyAndAcceptsRequestAndDealerPeers) {
    for (const char* type : {"REQ", "DEALER"}) {
        SCOPED_TRACE(type);
        EXPECT_EQ(zmqlayer::ZmtpWire::greeting(), Wire::greeting());
        ZmtpReplySession session(kLimits);
        std::string written;
        session.take(Wire::greeting());
        // Writing READY is no step of its own: the bytes appear in written while the result is
        // still NeedMore, so a caller has to look at the output even when no request came.
        EXPECT_EQ(session.next(written), Step::NeedMore);
        EXPECT_EQ(written, ourReady);
        EXPECT_FALSE(session.handshakeDone());
        session.take(Wire::readyCommand(type));
        EXPECT_EQ(session.next(written), Step::NeedMore);
        EXPECT_TRUE(session.handshakeDone());
    }
}

TEST(ZmtpReplySession, CountsEveryMessageAndKeepsOnlyTheFirstFrameWithinTheLimit) {
    // The empty envelope frame in front is not counted: "a", "bb" and "ccc" give "a/3/6". Nine
    // bytes exceed the eight that are kept, so the text is empty while the count and the size stay
    // right, "/1/9".
    const struct {
        const char* name;
        std::string message;
        std::string request;
    } cases[] = {
        {"one frame", Wire::request("ping"), "ping/1/4"},
        {"longest kept frame", Wire::request("12345678"), "12345678/1/8"},
        {"first frame too long to keep", Wire::request("123456789"), "/1/9"},
        {"several frames",
         Wire::frame("", true) + Wire::frame("a", true) + Wire::frame("bb", true) + Wire::frame("ccc", false),
         "a/3/6"},
        {"empty frame", Wire::request(""), "/1/0"},
        {"largest frame, dropped", Wire::request(std::string(32, 'x')), "/1/32"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The same bytes give the same requests however the reads cut them.
        for (const std::size_t piece : {0, 1, 3}) {
            // The second request shows that text, frame count and size start afresh after each
            // message, also after one whose frame was dropped.
            const Outcome outcome = feed(Wire::handshake() + c.message + Wire::request("next"), piece);
            EXPECT_FALSE(outcome.broken);
            EXPECT_EQ(outcome.requests, (std::vector<std::string>{c.request, "next/1/4"}))
                << "piece " << piece;
        }
    }
}

TEST(ZmtpReplySession, CountsAMessageOfManyPartsWithoutKeepingThem) {
    std::string parts = Wire::frame("", true) + Wire::frame("first", true);
    for (int i = 0; i < 100000; ++i) parts += Wire::frame("p", true);
    parts += Wire::frame("last", false);
    const Outcome outcome = feed(Wire::handshake() + parts, 65536);
    // The frames are "first", 100000 times "p" and "last", which makes 100002; the bytes are 5 +
    // 100000 + 4 = 100009. The envelope adds to neither.
    EXPECT_EQ(outcome.requests, std::vector<std::string>{"first/100002/100009"});
}

TEST(ZmtpReplySession, GivesUpOnAPeerThatBreaksTheProtocol) {
    std::string oldGreeting = Wire::greeting();
    // Byte 10 follows the ten-byte signature and holds the major version, so this peer announces
    // version 2.
    oldGreeting[10] = 2;
    std::string plain = Wire::greeting();
    // The mechanism name starts at byte 12, after the two version bytes. PLAIN replaces NULL and
    // one padding zero, so the greeting keeps its length and differs only in the mechanism.
    plain.replace(12, 5, "PLAIN");
    // A request needs an empty first frame and at least one frame behind it, so both a missing and
    // a bare envelope break the connection. In the split command, 05 marks a command with more
    // frames to follow; in the long one, 06 marks a command with a long length. The header for 33
    // bytes is one over the limit of 32.
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"junk", "GET / HTTP/1.1\r\n\r\n"},
        {"no version bit in the signature", std::string("\xff\0\0\0\0\0\0\0\0\x7e", 10)},
        {"an older wire", oldGreeting},
        {"another security mechanism", plain},
        {"a publisher", Wire::handshake("PUB")},
        {"no socket type", Wire::greeting() + Wire::command("\x05READY")},
        {"a message before READY", Wire::greeting() + Wire::request("ping")},
        {"a command of several frames", Wire::greeting() + std::string("\x05\x06\x05READY", 8)},
        {"a command far too long", Wire::greeting() + Wire::frameHeader(70000, false).replace(0, 1, "\x06")},
        {"no envelope", Wire::handshake() + Wire::frame("ping", false)},
        {"a bare envelope", Wire::handshake() + Wire::frame("", false)},
        {"an envelope that is not empty",
         Wire::handshake() + Wire::frame("id", true) + Wire::frame("ping", false)},
        {"a frame over the largest",
         Wire::handshake() + Wire::frame("", true) + Wire::frameHeader(33, false)},
        {"a later frame over the largest", Wire::handshake() + Wire::frame("", true) +
                                               Wire::frame("a", true) + Wire::frameHeader(1u << 30, false)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // More bytes follow each broken start, so the empty request list also shows that nothing
        // behind the break is taken for a request.
        const Outcome outcome = feed(c.bytes + Wire::request("after"));
        EXPECT_TRUE(outcome.broken);
        EXPECT_TRUE(outcome.requests.empty());
    }
}

TEST(ZmtpReplySession, AnswersAHeartbeatWithItsContext) {
    // PING carries two bytes of time to live before its context, and only the context comes back.
    // The SUBSCRIBE command means nothing to this session: it is passed over without an answer,
    // and the request behind it still arrives.
    const Outcome outcome =
        feed(Wire::handshake() + Wire::command(std::string("\x04PING\x00\x0a", 7) + "ctx") +
             Wire::command("\x09SUBSCRIBE") + Wire::request("ping"));
    EXPECT_FALSE(outcome.broken);
    EXPECT_EQ(outcome.written, ourReady + Wire::command("\x04PONGctx"));
    EXPECT_EQ(outcome.requests, std::vector<std::string>{"ping/1/4"});
}

TEST(ZmtpReplySession, WritesAReplyAsTheEnvelopeAndOneFrame) {
    const std::string longText(300, 'r');
    for (const std::string& text : {std::string("pong"), std::string(), longText}) {
        std::string output;
        ZmtpReplySession::appendReply(output, text);
        // A reply has the same form on the wire as a request, an empty frame and then the text, so
        // the client's request builder gives the expected bytes. The 300 bytes need the long
        // length form, and an empty text still makes a second frame.
        EXPECT_EQ(output, Wire::request(text));
    }
}

}  // namespace
}  // namespace replysessiontest
