#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

// A TCP connection to a reply or publish server on 127.0.0.1 that sends exactly the bytes it is
// given, with builders for the pieces of the ZeroMQ wire (ZMTP 3, NULL security), so a test can send
// what no ZeroMQ socket would: junk, a frame announced far too long, a message that never ends, a
// request followed at once by the close, more subscriptions than any subscriber makes. The builders are
// written apart from the server's own encoder, so that each checks the other.
class RawZmtpClient {
public:
    // The client's greeting followed by its READY command naming `socketType`.
    static std::string handshake(std::string_view socketType = "REQ");
    static std::string greeting();
    static std::string readyCommand(std::string_view socketType);
    static std::string command(std::string_view body);
    static std::string frame(std::string_view body, bool more);
    // The header alone of a frame of `size` bytes.
    static std::string frameHeader(std::uint64_t size, bool more);
    // A request socket's message: the envelope's empty frame, then the text.
    static std::string request(std::string_view text);
    // A subscriber's message subscribing to `prefix`.
    static std::string subscription(std::string_view prefix, bool more = false);

    // Connects (blocking); raises std::runtime_error when that fails.
    explicit RawZmtpClient(int port);
    ~RawZmtpClient();
    RawZmtpClient(const RawZmtpClient&) = delete;
    RawZmtpClient& operator=(const RawZmtpClient&) = delete;

    // Sends the greeting and waits, within the bound, for the server's: a ZeroMQ server may not take
    // more before it has sent its own. False when the server's greeting did not come.
    bool greet(std::chrono::milliseconds bound);
    // Writes all the bytes; false once the server has closed the connection.
    bool send(std::string_view bytes);
    // Reads until `size` bytes have come, the server has closed the connection, or `bound` has
    // passed; returns what came.
    std::string receive(std::size_t size, std::chrono::milliseconds bound);
    // Reads and drops what the server sends until it closes the connection; false when it is still
    // open after `bound`.
    bool waitForClose(std::chrono::milliseconds bound);
    // Closes at once, whatever is on its way.
    void close();

private:
    int _fd;
};
