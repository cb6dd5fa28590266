#include "Corvant/connection/ReplyServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "Corvant/connection/LoopbackAddress.h"
#include "Corvant/connection/ZmtpReplySession.h"
#include "Protocol/zmq/loopbackEndpoint.h"

namespace zmqlayer {

namespace {
constexpr std::chrono::milliseconds kPollInterval{50};
// How long the replies still queued when the loop ends may take to leave.
constexpr std::chrono::milliseconds kLingerBound{500};
// How long accepting rests when the process is out of descriptors, instead of spinning.
constexpr std::chrono::milliseconds kAcceptPause{100};
constexpr std::chrono::seconds kStaleCheckInterval{1};
constexpr std::size_t kReadChunk = 65536;
// Reads per turn of one connection, so that a peer that never stops sending cannot hold the loop.
constexpr int kReadsPerTurn = 16;
constexpr int kBacklog = 128;
constexpr int kEventsPerWait = 64;
constexpr std::uint64_t kListenerKey = 0;

[[noreturn]] void raise(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}
}  // namespace

struct ReplyServer::Connection {
    Connection(int socket, std::uint64_t key, std::optional<uid_t> uid)
        : fd(socket),
          key(key),
          peerUid(uid),
          session({kKeptFrameSize, kLargestFrameSize}),
          acceptedAt(Clock::now()) {}
    ~Connection() { ::close(fd); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    const int fd;
    const std::uint64_t key;
    // Found while this process holds the accepted connection, so it can only be this connection's.
    const std::optional<uid_t> peerUid;
    ZmtpReplySession session;
    const Clock::time_point acceptedAt;
    std::string output;
    std::size_t written = 0;
    std::uint32_t watching = EPOLLIN;
};

ReplyServer::ReplyServer(int port, Handler handler) : _handler(std::move(handler)), _readBuffer(kReadChunk) {
    _epoll = ::epoll_create1(EPOLL_CLOEXEC);
    if (_epoll < 0) raise("cannot create an event queue");
    _listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const int on = 1;
    const sockaddr_in address = loopbackAddress(static_cast<std::uint16_t>(port));
    if (_listener < 0 || ::setsockopt(_listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        ::bind(_listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(_listener, kBacklog) != 0) {
        const int error = errno;
        if (_listener >= 0) ::close(_listener);
        ::close(_epoll);
        errno = error;
        raise("cannot bind " + loopbackEndpoint(port));
    }
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    ::getsockname(_listener, reinterpret_cast<sockaddr*>(&bound), &length);
    _port = ntohs(bound.sin_port);
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = kListenerKey;
    ::epoll_ctl(_epoll, EPOLL_CTL_ADD, _listener, &event);
}

ReplyServer::~ReplyServer() {
    _connections.clear();
    ::close(_listener);
    ::close(_epoll);
}

std::string ReplyServer::endpoint() const { return loopbackEndpoint(_port); }

int ReplyServer::port() const { return _port; }

void ReplyServer::run() {
    _running = true;
    try {
        serveUntilStopped();
        flushBeforeEnd();
    } catch (...) {
        _running = false;
        throw;
    }
    _running = false;
}

void ReplyServer::stop() { _stopRequested = true; }

bool ReplyServer::is_available() const { return _running && !_stopRequested; }

void ReplyServer::serveUntilStopped() {
    epoll_event events[kEventsPerWait];
    _nextStaleCheck = Clock::now() + kStaleCheckInterval;
    while (!_stopRequested) {
        const int count =
            ::epoll_wait(_epoll, events, kEventsPerWait, static_cast<int>(kPollInterval.count()));
        if (count < 0 && errno != EINTR) raise("waiting for connections failed");
        for (int i = 0; i < count; ++i) {
            // Copied out: the kernel's event structure is packed, so its key is not aligned for a
            // reference to bind to.
            const std::uint64_t key = events[i].data.u64;
            if (key == kListenerKey) {
                acceptAll();
                continue;
            }
            // A connection closed earlier in this round has left the table; its event is stale.
            const auto found = _connections.find(key);
            if (found != _connections.end() && !serve(*found->second)) _connections.erase(found);
        }
        const auto now = Clock::now();
        if (_acceptingPausedUntil && now >= *_acceptingPausedUntil) {
            _acceptingPausedUntil.reset();
            epoll_event event{};
            event.events = EPOLLIN;
            event.data.u64 = kListenerKey;
            ::epoll_ctl(_epoll, EPOLL_CTL_MOD, _listener, &event);
        }
        if (now >= _nextStaleCheck) {
            closeStaleHandshakes();
            _nextStaleCheck = now + kStaleCheckInterval;
        }
    }
}

void ReplyServer::acceptAll() {
    for (;;) {
        const int fd = ::accept4(_listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) pauseAccepting();
            return;
        }
        const int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        const std::uint64_t key = _nextKey++;
        auto connection = std::make_unique<Connection>(fd, key, _peers.uidOf(fd));
        connection->output.assign(ZmtpReplySession::greeting());
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.u64 = key;
        if (::epoll_ctl(_epoll, EPOLL_CTL_ADD, fd, &event) != 0) continue;
        Connection& added = *_connections.emplace(key, std::move(connection)).first->second;
        if (!serve(added)) _connections.erase(key);
    }
}

void ReplyServer::pauseAccepting() {
    _acceptingPausedUntil = Clock::now() + kAcceptPause;
    epoll_event event{};
    event.data.u64 = kListenerKey;
    ::epoll_ctl(_epoll, EPOLL_CTL_MOD, _listener, &event);
}

// Answers what the connection has sent, as far as it goes without waiting. False when the
// connection is to be closed.
bool ReplyServer::serve(Connection& connection) {
    for (int reads = 0;;) {
        if (!flush(connection)) return false;
        // A reply still on its way holds back the next request, so a peer that does not read its
        // replies cannot pile them up here.
        if (!connection.output.empty()) return watch(connection, EPOLLOUT);
        switch (connection.session.next(connection.output)) {
            case ZmtpReplySession::Step::Request:
                answer(connection);
                continue;
            case ZmtpReplySession::Step::Broken:
                return false;
            case ZmtpReplySession::Step::NeedMore:
                break;
        }
        if (!connection.output.empty()) continue;
        if (reads++ == kReadsPerTurn) return watch(connection, EPOLLIN);
        const ssize_t received = ::recv(connection.fd, _readBuffer.data(), _readBuffer.size(), 0);
        if (received > 0) {
            connection.session.take(std::string_view(_readBuffer.data(), static_cast<std::size_t>(received)));
            continue;
        }
        if (received < 0 && errno == EINTR) continue;
        if (received < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return watch(connection, EPOLLIN);
        return false;  // the peer closed, or the connection failed
    }
}

// Writes as much of the queued output as the socket takes. False on a failed connection.
bool ReplyServer::flush(Connection& connection) {
    while (connection.written < connection.output.size()) {
        const ssize_t sent = ::send(connection.fd, connection.output.data() + connection.written,
                                    connection.output.size() - connection.written, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent < 0) return errno == EAGAIN || errno == EWOULDBLOCK;
        connection.written += static_cast<std::size_t>(sent);
    }
    connection.output.clear();
    connection.written = 0;
    return true;
}

bool ReplyServer::watch(Connection& connection, std::uint32_t events) {
    if (connection.watching == events) return true;
    epoll_event event{};
    event.events = events;
    event.data.u64 = connection.key;
    connection.watching = events;
    return ::epoll_ctl(_epoll, EPOLL_CTL_MOD, connection.fd, &event) == 0;
}

void ReplyServer::answer(Connection& connection) {
    const auto& request = connection.session.request();
    ReceivedRequest received;
    received.firstFrame = request.firstFrame;
    received.frameCount = request.frameCount;
    received.totalSize = request.totalSize;
    received.peerUid = connection.peerUid;
    ZmtpReplySession::appendReply(connection.output, _handler(received));
}

void ReplyServer::closeStaleHandshakes() {
    const auto deadline = Clock::now() - kHandshakeBound;
    for (auto it = _connections.begin(); it != _connections.end();) {
        const bool stale = !it->second->session.handshakeDone() && it->second->acceptedAt < deadline;
        it = stale ? _connections.erase(it) : std::next(it);
    }
}

void ReplyServer::flushBeforeEnd() {
    const auto deadline = Clock::now() + kLingerBound;
    for (;;) {
        bool pending = false;
        for (auto& entry : _connections) {
            if (flush(*entry.second) && !entry.second->output.empty()) pending = true;
        }
        if (!pending || Clock::now() >= deadline) return;
        epoll_event events[kEventsPerWait];
        ::epoll_wait(_epoll, events, kEventsPerWait, 10);
    }
}

}  // namespace zmqlayer
