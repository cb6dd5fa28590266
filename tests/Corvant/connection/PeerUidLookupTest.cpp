#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>

#include "Corvant/connection/PeerUidLookup.h"
#include "Protocol/zmq/RequestClient.h"
#include "testing/serverthread/ServerThread.h"

namespace {

using namespace std::chrono_literals;

// A descriptor closed with its owner.
class Fd {
public:
    explicit Fd(int fd = -1) : _fd(fd) {}
    Fd(Fd&& other) noexcept : _fd(other._fd) { other._fd = -1; }
    Fd& operator=(Fd&& other) noexcept {
        std::swap(_fd, other._fd);
        return *this;
    }
    ~Fd() {
        if (_fd >= 0) ::close(_fd);
    }
    int get() const { return _fd; }

private:
    int _fd;
};

// One loopback TCP connection made by this process: both of its ends.
struct Connection {
    Fd client;
    Fd server;
};

sockaddr_in loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    return address;
}

int localPort(int fd) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

// Connects to a fresh listener, from `clientPort` when given (else any free port).
Connection connectLoopback(int clientPort = 0) {
    Fd listener(::socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in address = loopback(0);
    if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener.get(), 1) != 0)
        throw std::runtime_error("no listening socket");
    address = loopback(localPort(listener.get()));

    Connection connection{Fd(::socket(AF_INET, SOCK_STREAM, 0)), Fd()};
    const int reuse = 1;
    ::setsockopt(connection.client.get(), SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    const sockaddr_in from = loopback(clientPort);
    if (::bind(connection.client.get(), reinterpret_cast<const sockaddr*>(&from), sizeof from) != 0 ||
        ::connect(connection.client.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        throw std::runtime_error("no connection");
    connection.server = Fd(::accept(listener.get(), nullptr, nullptr));
    return connection;
}

// Closes the client end and waits, bounded, until the server end reads the end of the stream: from
// then on the server's row has left ESTABLISHED.
void closeClientEnd(Connection& connection) {
    connection.client = Fd();
    pollfd item{connection.server.get(), POLLIN, 0};
    char byte = 0;
    if (::poll(&item, 1, 10000) != 1 || ::recv(connection.server.get(), &byte, 1, 0) != 0)
        throw std::runtime_error("the close did not arrive");
}

TEST(PeerUidLookup, FindsTheUserOfAConnectionThisProcessMade) {
    const Connection connection = connectLoopback();
    zmqlayer::PeerUidLookup lookup;
    EXPECT_EQ(lookup.uidOf(connection.server.get()), getuid());
}

TEST(PeerUidLookup, FindsTheUserBehindARequestOnTheReplySocket) {
    zmqlayer::PeerUidLookup lookup;
    std::optional<uid_t> seen;
    {
        ServerThread running([&](const zmqlayer::ReceivedRequest& request) {
            seen = lookup.uidOf(request.peerFd);
            return std::string("ok");
        });
        zmqlayer::RequestClient client(running.server.port(), 10s);
        EXPECT_EQ(client.request("who"), "ok");
    }
    EXPECT_EQ(seen, getuid());
}

TEST(PeerUidLookup, FindsNobodyWithoutAnEstablishedTcpPeer) {
    zmqlayer::PeerUidLookup lookup;
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    const Fd unixEnd(pair[0]), otherUnixEnd(pair[1]);
    const Fd file(::open("/proc/self/status", O_RDONLY));
    const Fd unconnected(::socket(AF_INET, SOCK_STREAM, 0));
    const struct {
        const char* what;
        int fd;
    } cases[] = {
        {"no descriptor", -1},
        {"a file", file.get()},
        {"a local socket", unixEnd.get()},
        {"an unconnected TCP socket", unconnected.get()},
    };
    for (const auto& c : cases) EXPECT_EQ(lookup.uidOf(c.fd), std::nullopt) << c.what;
}

TEST(PeerUidLookup, APeerThatClosedBeforeTheFirstLookupIsNotTrusted) {
    // The peer's row leaves ESTABLISHED and loses its inode as it closes; it then shows uid 0.
    Connection connection = connectLoopback();
    closeClientEnd(connection);
    zmqlayer::PeerUidLookup lookup;
    EXPECT_EQ(lookup.uidOf(connection.server.get()), std::nullopt);
}

TEST(PeerUidLookup, KeepsTheVerdictForTheLifeOfTheConnection) {
    Connection connection = connectLoopback();
    zmqlayer::PeerUidLookup lookup;
    ASSERT_EQ(lookup.uidOf(connection.server.get()), getuid());
    closeClientEnd(connection);
    EXPECT_EQ(lookup.uidOf(connection.server.get()), getuid());
}

TEST(PeerUidLookup, ANewConnectionFromAReusedPortIsLookedUpAfresh) {
    zmqlayer::PeerUidLookup lookup;
    int clientPort = 0;
    {
        Connection first = connectLoopback();
        clientPort = localPort(first.client.get());
        ASSERT_EQ(lookup.uidOf(first.server.get()), getuid());
        first.server = Fd();  // the server end closes first, so the client's port is free again
    }
    // Same peer address and port, another connection: its peer is already closing and must not
    // be given the first connection's verdict.
    Connection second = connectLoopback(clientPort);
    ASSERT_EQ(localPort(second.client.get()), clientPort);
    closeClientEnd(second);
    EXPECT_EQ(lookup.uidOf(second.server.get()), std::nullopt);
}

}  // namespace
