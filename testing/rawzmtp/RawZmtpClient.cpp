/*
 * Builds ZMTP bytes as plain strings and moves them over a blocking loopback socket. The command
 * and frame builders share one header writer. A test usually calls greet, then sends a READY
 * command and its frames; handshake joins the greeting and READY for a test that does not wait in
 * between.
 */
#include "testing/rawzmtp/RawZmtpClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace {
constexpr std::uint8_t kMore = 0x01;
constexpr std::uint8_t kLong = 0x02;
constexpr std::uint8_t kCommand = 0x04;

// A size up to 255 takes one byte; a larger one sets kLong and takes eight, highest first. So 5 is
// written as 05, and 256 as six zero bytes, 01, 00.
std::string header(std::uint8_t flags, std::uint64_t size) {
    std::string bytes;
    if (size > 255) {
        bytes.push_back(static_cast<char>(flags | kLong));
        for (int shift = 56; shift >= 0; shift -= 8)
            bytes.push_back(static_cast<char>((size >> shift) & 0xff));
    } else {
        bytes.push_back(static_cast<char>(flags));
        bytes.push_back(static_cast<char>(size));
    }
    return bytes;
}
}  // namespace

// The 64 bytes are the signature from FF to 7F, version 3.0 at bytes 10 and 11, and the mechanism
// name from byte 12, padded with zeros.
std::string RawZmtpClient::greeting() {
    std::string bytes(64, '\0');
    bytes[0] = '\xff';
    bytes[9] = '\x7f';
    bytes[10] = 3;
    bytes.replace(12, 4, "NULL");
    return bytes;
}

std::string RawZmtpClient::readyCommand(std::string_view socketType) {
    // Each name follows its length in one byte, 5 and 11 here, while the property's value takes a
    // four-byte length. For "REQ" the body is 25 bytes long.
    std::string body = "\x05READY\x0bSocket-Type";
    for (int shift = 24; shift >= 0; shift -= 8)
        body.push_back(static_cast<char>((socketType.size() >> shift) & 0xff));
    body.append(socketType);
    return command(body);
}

std::string RawZmtpClient::handshake(std::string_view socketType) {
    return greeting() + readyCommand(socketType);
}

std::string RawZmtpClient::command(std::string_view body) {
    return header(kCommand, body.size()) + std::string(body);
}

std::string RawZmtpClient::frame(std::string_view body, bool more) {
    return frameHeader(body.size(), more) + std::string(body);
}

std::string RawZmtpClient::frameHeader(std::uint64_t size, bool more) {
    return header(more ? kMore : 0, size);
}

std::string RawZmtpClient::request(std::string_view text) { return frame({}, true) + frame(text, false); }

std::string RawZmtpClient::subscription(std::string_view prefix, bool more) {
    // The leading byte 1 means subscribe; 0 would cancel.
    return frame("\x01" + std::string(prefix), more);
}

RawZmtpClient::RawZmtpClient(int port) : _fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    if (_fd < 0 || ::connect(_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        // The destructor does not run when the constructor throws, so the descriptor is closed
        // here.
        close();
        throw std::runtime_error("cannot connect to port " + std::to_string(port));
    }
}

RawZmtpClient::~RawZmtpClient() { close(); }

bool RawZmtpClient::send(std::string_view bytes) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE
        // that would kill the test.
        const ssize_t sent = ::send(_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

bool RawZmtpClient::greet(std::chrono::milliseconds bound) {
    return send(greeting()) && receive(greeting().size(), bound).size() == greeting().size();
}

std::string RawZmtpClient::receive(std::size_t size, std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    std::string bytes(size, '\0');
    std::size_t got = 0;
    while (got < size) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd item{_fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&item, 1, static_cast<int>(left.count())) < 0) break;
        // Poll ran out of time; the next round finds no time left and stops.
        if (item.revents == 0) continue;
        const ssize_t received = ::recv(_fd, &bytes[got], size - got, 0);
        if (received < 0 && errno == EINTR) continue;
        if (received <= 0) break;
        got += static_cast<std::size_t>(received);
    }
    bytes.resize(got);
    return bytes;
}

bool RawZmtpClient::waitForClose(std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    char buffer[4096];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd item{_fd, POLLIN, 0};
        if (::poll(&item, 1, static_cast<int>(left.count())) <= 0) continue;
        const ssize_t received = ::recv(_fd, buffer, sizeof buffer, 0);
        // Zero is an orderly close, and an error such as a reset counts as closed too.
        if (received == 0 || (received < 0 && errno != EINTR && errno != EAGAIN)) return true;
    }
}

void RawZmtpClient::close() {
    if (_fd >= 0) ::close(_fd);
    // Makes a second close harmless, as when the destructor follows an explicit one.
    _fd = -1;
}
