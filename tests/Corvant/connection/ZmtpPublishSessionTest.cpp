/*
 * Drives a ZmtpPublishSession as a plain byte machine, with no socket involved. Bytes go in
 * through take, advance works through them, appends its answers to a string and tells whether the
 * connection may stay open, and wants then says which frames the subscriber should get. feed runs
 * that sequence on a fresh session and returns an Outcome to compare. The bytes of the peer are
 * built with RawZmtpClient, so the session is checked against a separate writer of the protocol.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Corvant/connection/ZmtpPublishSession.h"
#include "Corvant/connection/ZmtpWire.h"
#include "testing/rawzmtp/RawZmtpClient.h"

namespace {

using zmqlayer::ZmtpPublishSession;
using Wire = RawZmtpClient;

// Small limits, so that the cases stay short: a message from the subscriber may have 8 bytes, and
// it may keep 3 prefixes.
constexpr ZmtpPublishSession::Limits kLimits{8, 3};

// A cancellation is a message whose first byte is 0, followed by the prefix: "/a" becomes the
// three bytes 00 2f 61. The zero is built by count, since a string literal would end at it.
std::string cancellation(const std::string& prefix) {
    return Wire::frame(std::string(1, '\0') + prefix, false);
}

using Frames = std::vector<std::string>;

// What the session made of the bytes, fed in pieces of `piece` bytes (all at once when 0), as reads
// from a socket would cut them: whether it kept the connection, which of the sample frames it
// wants, and what it wrote.
struct Outcome {
    bool open = true;
    Frames wanted;
    std::string written;
};

Outcome feed(const std::string& bytes, std::size_t piece = 0) {
    ZmtpPublishSession session(kLimits);
    Outcome outcome;
    const std::size_t step = piece == 0 ? bytes.size() : piece;
    // Feeding stops at the first refusal, as a closed connection would read nothing more. substr
    // shortens the last piece by itself: 10 bytes in pieces of 3 go in as 3, 3, 3 and 1.
    for (std::size_t at = 0; at < bytes.size() && outcome.open; at += step) {
        session.take(std::string_view(bytes).substr(at, step));
        outcome.open = session.advance(outcome.written);
    }
    // The samples separate the prefixes used below: "/a" matches "/a" and "/ab" but not "/b", and
    // the empty frame matches only the empty prefix.
    for (const char* frame : {"", "/a", "/ab", "/b", "x"})
        if (session.wants(frame)) outcome.wanted.push_back(frame);
    return outcome;
}

TEST(ZmtpPublishSession, AnswersTheGreetingWithItsReadyAndAcceptsSubscribeSockets) {
    EXPECT_EQ(zmqlayer::ZmtpWire::greeting(), Wire::greeting());
    for (const char* type : {"SUB", "XSUB"}) {
        SCOPED_TRACE(type);
        ZmtpPublishSession session(kLimits);
        std::string written;
        session.take(Wire::greeting());
        EXPECT_TRUE(session.advance(written));
        // READY goes out as soon as the peer's greeting is in, without waiting for the peer's own
        // READY. The handshake counts as done only after that second message.
        EXPECT_EQ(written, Wire::readyCommand("PUB"));
        EXPECT_FALSE(session.handshakeDone());
        session.take(Wire::readyCommand(type));
        EXPECT_TRUE(session.advance(written));
        EXPECT_TRUE(session.handshakeDone());
    }
}

TEST(ZmtpPublishSession, WantsTheFramesThatBeginWithAPrefixItsSubscriberKeeps) {
    // A cancellation must name the prefix exactly: while "/a" is kept, cancelling "/ab" or "/b"
    // changes nothing. Only the first frame of a message can subscribe, so in the row with further
    // frames "/b" is kept and "/a" is ignored.
    const struct {
        const char* name;
        std::string messages;
        Frames wanted;
    } cases[] = {
        {"no subscription", "", {}},
        {"everything", Wire::subscription(""), {"", "/a", "/ab", "/b", "x"}},
        {"one prefix", Wire::subscription("/a"), {"/a", "/ab"}},
        {"two prefixes", Wire::subscription("/a") + Wire::subscription("/b"), {"/a", "/ab", "/b"}},
        {"a cancelled prefix", Wire::subscription("/a") + cancellation("/a"), {}},
        // A subscribe socket sends the cancellation once nothing on its side wants the prefix.
        {"a prefix subscribed twice and cancelled",
         Wire::subscription("/a") + Wire::subscription("/a") + cancellation("/a"),
         {}},
        {"the cancellation of another prefix",
         Wire::subscription("/a") + cancellation("/ab") + cancellation("/b"),
         {"/a", "/ab"}},
        {"messages that are no subscription", Wire::frame("\x02/a", false) + Wire::frame("", false), {}},
        {"the further frames of a message",
         Wire::subscription("/b", true) + Wire::subscription("/a", true) + Wire::frame("x", false),
         {"/b"}},
        {"a message that begins otherwise", Wire::frame("?", true) + Wire::subscription("/a"), {}},
        // The greeting announces version 3.0, which has no such command.
        {"a subscribe command", Wire::command("\x09SUBSCRIBE/a"), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Pieces of one and three bytes cut through headers and bodies, so the session has to hold
        // unfinished input between calls and still reach the same result as with all bytes at
        // once.
        for (const std::size_t piece : {0, 1, 3}) {
            const Outcome outcome = feed(Wire::handshake("SUB") + c.messages, piece);
            EXPECT_TRUE(outcome.open) << "piece " << piece;
            EXPECT_EQ(outcome.wanted, c.wanted) << "piece " << piece;
        }
    }
}

TEST(ZmtpPublishSession, EndsTheConnectionWhenTheSubscriberGoesPastALimitOrBreaksTheWire) {
    // Fills all three places of kLimits. Sending it twice takes no further place, and cancelling
    // "2" frees one for "4"; without that cancellation "4" is the fourth prefix and ends the
    // connection.
    const std::string three = Wire::subscription("1") + Wire::subscription("2") + Wire::subscription("3");
    // The size limit counts the leading byte of a subscription: "1234567" makes a body of 8 bytes
    // and passes, while a header announcing 9 is refused. The limit also holds for later frames,
    // though their content is ignored.
    const struct {
        const char* name;
        std::string bytes;
        bool open;
    } cases[] = {
        {"the largest subscription", Wire::handshake("SUB") + Wire::subscription("1234567"), true},
        {"the most prefixes, each again and one in place of another",
         Wire::handshake("SUB") + three + three + cancellation("2") + Wire::subscription("4"), true},
        // Its header alone ends the connection: none of its body is awaited.
        {"a message over the largest", Wire::handshake("SUB") + Wire::frameHeader(9, false), false},
        {"a later frame over the largest",
         Wire::handshake("SUB") + Wire::frame("x", true) + Wire::frameHeader(8u << 20, false), false},
        {"a prefix beyond the most", Wire::handshake("SUB") + three + Wire::subscription("4"), false},
        {"a request socket", Wire::handshake("REQ"), false},
        {"a publisher", Wire::handshake("PUB"), false},
        {"a subscription before READY", Wire::greeting() + Wire::subscription(""), false},
        {"junk", "GET / HTTP/1.1\r\n\r\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(feed(c.bytes).open, c.open);
    }
}

TEST(ZmtpPublishSession, AnswersAHeartbeatWithItsContext) {
    // The length 7 is given because the text holds a zero byte that would otherwise end it. The
    // two bytes after PING are its time to live; PONG returns only the context behind them, here
    // "ctx".
    const Outcome outcome = feed(Wire::handshake("SUB") + Wire::subscription("/a") +
                                 Wire::command(std::string("\x04PING\x00\x0a", 7) + "ctx"));
    EXPECT_TRUE(outcome.open);
    EXPECT_EQ(outcome.written, Wire::readyCommand("PUB") + Wire::command("\x04PONGctx"));
    EXPECT_EQ(outcome.wanted, (Frames{"/a", "/ab"}));
}

TEST(ZmtpPublishSession, WritesAFrameAsOneMessage) {
    // 300 bytes no longer fit the one-byte length of a short frame, so this size needs the long
    // header. The empty text must still give a frame, with length 0.
    for (const std::string& frame : {std::string("changed"), std::string(), std::string(300, 'f')}) {
        std::string output;
        ZmtpPublishSession::appendMessage(output, frame);
        EXPECT_EQ(output, Wire::frame(frame, false));
    }
}

}  // namespace
