/*
 * Puts a loopback port into a known state and compares the user that zmqlayer::listenerOwner names
 * for it with the expected one. A case carries a function that builds the state and returns a
 * Held, which pairs the port with whatever keeps its sockets open. The test keeps that Held in a
 * local variable during the lookup, because dropping it closes the sockets and changes the answer.
 * The expected owner is empty where the port is in use but nothing listens on it.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <utility>

#include "Protocol/zmq/listenerOwner.h"
#include "testing/support/LoopbackSocket.h"
#include "testing/support/OtherUserListener.h"

namespace {

using testsupport::LoopbackSocket;
using testsupport::OtherUserListener;

// Takes address and port in host order, the order in which INADDR_LOOPBACK and INADDR_ANY are
// defined, and stores both in network order.
sockaddr_in ipv4(in_addr_t address, int port) {
    sockaddr_in result{};
    result.sin_family = AF_INET;
    result.sin_addr.s_addr = htonl(address);
    result.sin_port = htons(static_cast<std::uint16_t>(port));
    return result;
}

// Reads back a port the kernel picked, so it has a meaning only after bind or connect.
int localPort(int fd) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

// Something that holds a port for as long as it lives.
struct Held {
    // A shared_ptr<void> keeps the deleter of the object it was made from, so one field can own a
    // LoopbackSocket, a descriptor or a pair of them.
    std::shared_ptr<void> holder;
    int port;
};

std::shared_ptr<int> tcpSocket() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) throw std::runtime_error("no socket");
    // The deleter closes the descriptor before it frees the int that stores the number.
    return std::shared_ptr<int>(new int(fd), [](const int* owned) {
        ::close(*owned);
        delete owned;
    });
}

Held listening(const LoopbackSocket::Mode mode) {
    const auto socket = std::make_shared<LoopbackSocket>(mode);
    return {socket, socket->port()};
}

// A listener on every address, which a connection to 127.0.0.1 reaches too.
Held listeningOnEveryAddress() {
    const auto fd = tcpSocket();
    // Port 0 lets the kernel choose a free port, which localPort reads after the bind.
    const sockaddr_in any = ipv4(INADDR_ANY, 0);
    if (::bind(*fd, reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0 || ::listen(*fd, 4) != 0)
        throw std::runtime_error("no listener");
    return {fd, localPort(*fd)};
}

// The client end of a connection to a listener of this user: a socket that uses its port without
// listening on it.
Held connectedFromThePort() {
    const auto listener = std::make_shared<LoopbackSocket>(LoopbackSocket::Mode::Listening);
    const auto client = tcpSocket();
    const sockaddr_in server = ipv4(INADDR_LOOPBACK, listener->port());
    // The client is never bound, so connect gives it a port of its own; that port is the one under
    // test.
    if (::connect(*client, reinterpret_cast<const sockaddr*>(&server), sizeof server) != 0)
        throw std::runtime_error("no connection");
    // Both ends go into the holder: without the listener the connection would not stay up during
    // the lookup.
    return {std::make_shared<std::pair<std::shared_ptr<void>, std::shared_ptr<void>>>(listener, client),
            localPort(*client)};
}

Held otherUsersListener() {
    const auto listener = std::make_shared<OtherUserListener>();
    return {listener, listener->port()};
}

struct OwnerCase {
    const char* name;
    std::function<Held()> hold;
    // Empty means that no listener should be found, which differs from a listener of user 0.
    std::optional<uid_t> owner;
    bool needsAnotherUser = false;
    friend void PrintTo(const OwnerCase& c, std::ostream* os) { *os << c.name; }
};

class ListenerOwner : public ::testing::TestWithParam<OwnerCase> {};

TEST_P(ListenerOwner, IsTheUserOfTheSocketAConnectionToThePortWouldReach) {
    // Decided before hold() runs, so the other user's listener is never built where that is
    // impossible.
    if (GetParam().needsAnotherUser && !OtherUserListener::possible())
        GTEST_SKIP() << "needs root to listen as another user";
    const Held held = GetParam().hold();
    EXPECT_EQ(zmqlayer::listenerOwner(ipv4(INADDR_LOOPBACK, held.port)), GetParam().owner);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ListenerOwner,
    ::testing::Values(OwnerCase{"ownListener", [] { return listening(LoopbackSocket::Mode::Listening); },
                                ::geteuid()},
                      OwnerCase{"ownListenerOnEveryAddress", listeningOnEveryAddress, ::geteuid()},
                      OwnerCase{"otherUsersListener", otherUsersListener, OtherUserListener::kUid, true},
                      OwnerCase{"boundButNotListening",
                                [] { return listening(LoopbackSocket::Mode::Refusing); }, std::nullopt},
                      OwnerCase{"connectedFromThePort", connectedFromThePort, std::nullopt}),
    [](const auto& info) { return info.param.name; });

}  // namespace
