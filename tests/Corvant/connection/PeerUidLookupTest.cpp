#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <optional>
#include <stdexcept>

#include "Corvant/connection/LoopbackAddress.h"
#include "Corvant/connection/PeerUidLookup.h"
#include "testing/support/OtherUserListener.h"

namespace {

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

std::uint16_t localPort(int fd) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

// Connects to a fresh listener.
Connection connectLoopback() {
    Fd listener(::socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in address = zmqlayer::loopbackAddress(0);
    if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener.get(), 1) != 0)
        throw std::runtime_error("no listening socket");
    address = zmqlayer::loopbackAddress(localPort(listener.get()));

    Connection connection{Fd(::socket(AF_INET, SOCK_STREAM, 0)), Fd()};
    if (::connect(connection.client.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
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

TEST(PeerUidLookup, FindsTheUserOfAnotherUsersConnection) {
    if (!testsupport::OtherUserListener::possible()) GTEST_SKIP() << "needs root to connect as another user";
    Fd listener(::socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in address = zmqlayer::loopbackAddress(0);
    ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener.get(), 1), 0);
    address = zmqlayer::loopbackAddress(localPort(listener.get()));

    const pid_t child = ::fork();
    if (child == 0) {
        // Connects as nobody (a socket belongs to the user that made it), then holds the connection
        // until the other end closes it.
        char byte = 0;
        int fd = -1;
        const bool held = testsupport::OtherUserListener::becomeOtherUser() &&
                          (fd = ::socket(AF_INET, SOCK_STREAM, 0)) >= 0 &&
                          ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                          ::recv(fd, &byte, 1, 0) == 0;
        ::_exit(held ? 0 : 1);
    }
    std::optional<uid_t> seen;
    {
        pollfd item{listener.get(), POLLIN, 0};
        ASSERT_EQ(::poll(&item, 1, 10000), 1);
        const Fd server(::accept(listener.get(), nullptr, nullptr));
        zmqlayer::PeerUidLookup lookup;
        seen = lookup.uidOf(server.get());
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_EQ(seen, uid_t{65534});
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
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

TEST(PeerUidLookup, AQueryThatIsNeverAnsweredFindsNobodyWithinItsBound) {
    // Queries go to a socket of the test that takes them and never answers.
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair), 0);
    const Fd silentEnd(pair[1]);
    zmqlayer::PeerUidLookup lookup(pair[0]);
    const Connection connection = connectLoopback();

    auto seen = std::async(std::launch::async, [&] { return lookup.uidOf(connection.server.get()); });
    const bool bounded = seen.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    // Ends a wait without a bound, so that the test fails instead of hanging.
    if (!bounded) ::shutdown(silentEnd.get(), SHUT_RDWR);
    EXPECT_TRUE(bounded);
    EXPECT_EQ(seen.get(), std::nullopt);
}

}  // namespace
