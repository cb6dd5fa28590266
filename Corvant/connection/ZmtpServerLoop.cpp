/*
 * Serves many TCP connections from one thread with level-triggered epoll. run accepts, reads and
 * writes until stop is called, then lingers so that queued output can leave. Each connection has a
 * session that turns input into output, and serve moves the bytes between the two. Other threads
 * get the loop's attention through an eventfd, which stop and wake write to.
 */
#include "Corvant/connection/ZmtpServerLoop.h"

#include <arpa/inet.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <system_error>

#include "Corvant/connection/ZmtpWire.h"

namespace zmqlayer {

namespace {
// The longest single wait, so that paused accepting and the stale check get their turn even when
// no event arrives.
constexpr std::chrono::milliseconds kPollInterval{50};
// How long accepting rests when the process is out of descriptors, instead of spinning.
constexpr std::chrono::milliseconds kAcceptPause{100};
constexpr std::chrono::seconds kStaleCheckInterval{1};
constexpr std::size_t kReadChunk = 65536;
// Reads per turn of one connection, so that a peer that never stops sending cannot hold the loop.
constexpr int kReadsPerTurn = 16;
constexpr int kBacklog = 128;
constexpr int kEventsPerWait = 64;
constexpr std::uint64_t kListenerKey = 0;
constexpr std::uint64_t kWakeKey = 1;
// Connection keys count up from here and are not reused, unlike descriptors, which the system
// hands out again after a close. A late event therefore cannot reach a newer connection.
constexpr std::uint64_t kFirstConnectionKey = 2;

// Takes the cause from errno, so callers that close descriptors first save it and put it back.
[[noreturn]] void raise(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

std::string describe(const sockaddr_in& address) {
    char text[INET_ADDRSTRLEN] = "";
    ::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
    return std::string(text) + " port " + std::to_string(ntohs(address.sin_port));
}

const OutputQueue::Chunk& greetingChunk() {
    static const OutputQueue::Chunk greeting = std::make_shared<const std::string>(ZmtpWire::greeting());
    return greeting;
}

void closeIfOpen(int fd) {
    if (fd >= 0) ::close(fd);
}
}  // namespace

// Owns the socket: erasing a connection from the table closes its descriptor, which also removes
// it from the epoll set.
struct ZmtpServerLoop::Connection {
    Connection(int socket, std::uint64_t key, std::unique_ptr<Session> session)
        : fd(socket), key(key), session(std::move(session)), acceptedAt(Clock::now()) {}
    ~Connection() { ::close(fd); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    const int fd;
    const std::uint64_t key;
    const std::unique_ptr<Session> session;
    const Clock::time_point acceptedAt;
    OutputQueue output;
    // The events epoll was last asked to report for this socket; the starting value matches the
    // registration in acceptAll.
    std::uint32_t watching = EPOLLIN;
};

ZmtpServerLoop::ZmtpServerLoop(const sockaddr_in& address, Admission admission, MakeSession makeSession,
                               std::function<void()> woken)
    : _admission(std::move(admission)),
      _makeSession(std::move(makeSession)),
      _woken(std::move(woken)),
      _nextKey(kFirstConnectionKey),
      _readBuffer(kReadChunk) {
    _epoll = ::epoll_create1(EPOLL_CLOEXEC);
    _wakes = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (_epoll < 0 || _wakes < 0) {
        const int error = errno;
        closeIfOpen(_epoll);
        closeIfOpen(_wakes);
        errno = error;
        raise("cannot create an event queue");
    }
    _listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const int on = 1;
    if (_listener < 0 || ::setsockopt(_listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        ::bind(_listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(_listener, kBacklog) != 0) {
        const int error = errno;
        closeIfOpen(_listener);
        ::close(_wakes);
        ::close(_epoll);
        errno = error;
        raise("cannot listen on " + describe(address));
    }
    // Asked back from the socket, because for port 0 the kernel has chosen the number.
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    ::getsockname(_listener, reinterpret_cast<sockaddr*>(&bound), &length);
    _port = ntohs(bound.sin_port);
    for (const std::uint64_t key : {kListenerKey, kWakeKey}) {
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.u64 = key;
        ::epoll_ctl(_epoll, EPOLL_CTL_ADD, key == kListenerKey ? _listener : _wakes, &event);
    }
}

ZmtpServerLoop::~ZmtpServerLoop() {
    _connections.clear();
    ::close(_listener);
    ::close(_wakes);
    ::close(_epoll);
}

int ZmtpServerLoop::port() const { return _port; }

void ZmtpServerLoop::run() {
    _running = true;
    try {
        serveUntilStopped();
        // Called once more after the loop has ended, so that work handed over just before the stop
        // is queued before the linger writes it out.
        if (_woken) _woken();
        lingerUntilWritten();
    } catch (...) {
        _running = false;
        throw;
    }
    _running = false;
}

void ZmtpServerLoop::stop() {
    // Set before the wake, so that the loop finds the request when it wakes.
    _stopRequested = true;
    wake();
}

bool ZmtpServerLoop::is_available() const { return _running && !_stopRequested; }

void ZmtpServerLoop::wake() {
    const std::uint64_t one = 1;
    // Only fails when the counter is full, and then a wake is pending anyway.
    [[maybe_unused]] const ssize_t written = ::write(_wakes, &one, sizeof one);
}

void ZmtpServerLoop::takeWakes() {
    // One read resets the counter, however many wakes have added up, so three calls to wake may
    // lead to one callback. Reading before the callback matters: a wake that arrives during it
    // raises a new event instead of being lost.
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t read = ::read(_wakes, &count, sizeof count);
    if (_woken) _woken();
}

// Lets visit queue output for each connection, then tries to send it at once. Connections that
// serve gives up are erased during the walk, so visit must not change the table itself.
void ZmtpServerLoop::forEachSession(const std::function<void(Session&, OutputQueue&)>& visit) {
    for (auto it = _connections.begin(); it != _connections.end();) {
        Connection& connection = *it->second;
        visit(*connection.session, connection.output);
        // A connection already waiting to write goes on when the socket takes more.
        const bool open = connection.output.empty() || connection.watching == EPOLLOUT || serve(connection);
        it = open ? std::next(it) : _connections.erase(it);
    }
}

void ZmtpServerLoop::serveUntilStopped() {
    epoll_event events[kEventsPerWait];
    _nextStaleCheck = Clock::now() + kStaleCheckInterval;
    while (!_stopRequested) {
        const int count =
            ::epoll_wait(_epoll, events, kEventsPerWait, static_cast<int>(kPollInterval.count()));
        // An interrupting signal is no failure: count is then -1, no events are handled, and the
        // timed checks below still run.
        if (count < 0 && errno != EINTR) raise("waiting for connections failed");
        for (int i = 0; i < count; ++i) {
            // Copied out: the kernel's event structure is packed, so its key is not aligned for a
            // reference to bind to.
            const std::uint64_t key = events[i].data.u64;
            if (key == kListenerKey) {
                acceptAll();
                continue;
            }
            if (key == kWakeKey) {
                takeWakes();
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

// Takes connections until the listener has none left. The admission decides before a session is
// made or a byte is sent, and a refused connection does not keep the next from being tried.
void ZmtpServerLoop::acceptAll() {
    for (;;) {
        const int fd = ::accept4(_listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            // After an error such as running out of descriptors the connection stays queued, and
            // the level-triggered listener would report it again at once.
            if (errno != EAGAIN && errno != EWOULDBLOCK) pauseAccepting();
            return;
        }
        // Asked while this process holds the accepted connection, so the answer can only be this
        // connection's.
        if (!_admission(_peers.uidOf(fd))) {
            ::close(fd);
            continue;
        }
        // Small messages leave at once instead of waiting until earlier data is acknowledged.
        const int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        const std::uint64_t key = _nextKey++;
        auto connection = std::make_unique<Connection>(fd, key, _makeSession());
        connection->output.push(greetingChunk());
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.u64 = key;
        // On failure the connection is not yet in the table, and its unique_ptr closes the socket
        // as this turn ends.
        if (::epoll_ctl(_epoll, EPOLL_CTL_ADD, fd, &event) != 0) continue;
        Connection& added = *_connections.emplace(key, std::move(connection)).first->second;
        if (!serve(added)) _connections.erase(key);
    }
}

void ZmtpServerLoop::pauseAccepting() {
    _acceptingPausedUntil = Clock::now() + kAcceptPause;
    // With no events requested the listener stays registered but announces no connections; they
    // wait in the backlog until serveUntilStopped restores EPOLLIN.
    epoll_event event{};
    event.data.u64 = kListenerKey;
    ::epoll_ctl(_epoll, EPOLL_CTL_MOD, _listener, &event);
}

// Handles what the connection has sent, as far as it goes without waiting. False when the
// connection is to be closed.
bool ZmtpServerLoop::serve(Connection& connection) {
    // Each turn writes first, then parses, and reads only when parsing has produced nothing to
    // send. After an answered request the loop goes round again, so the reply is written before
    // advance looks for the next request in the bytes already taken.
    for (int reads = 0;;) {
        if (!connection.output.writeTo(connection.fd)) return false;
        // Output still on its way holds back reading, so that a peer that does not read cannot make
        // the session queue more for it.
        if (!connection.output.empty()) return watch(connection, EPOLLOUT);
        if (!connection.session->advance(connection.output)) return false;
        if (!connection.output.empty()) continue;
        // After 16 reads the other connections get their turn. Bytes still in the socket are
        // reported again by the next wait, because epoll is level-triggered here.
        if (reads++ == kReadsPerTurn) return watch(connection, EPOLLIN);
        const ssize_t received = ::recv(connection.fd, _readBuffer.data(), _readBuffer.size(), 0);
        if (received > 0) {
            connection.session->take(
                std::string_view(_readBuffer.data(), static_cast<std::size_t>(received)));
            continue;
        }
        if (received < 0 && errno == EINTR) continue;
        if (received < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return watch(connection, EPOLLIN);
        return false;  // the peer closed, or the connection failed
    }
}

bool ZmtpServerLoop::watch(Connection& connection, std::uint32_t events) {
    if (connection.watching == events) return true;
    epoll_event event{};
    event.events = events;
    event.data.u64 = connection.key;
    connection.watching = events;
    return ::epoll_ctl(_epoll, EPOLL_CTL_MOD, connection.fd, &event) == 0;
}

// Age counts from the accept, not from the last byte, so a peer that sends its handshake slowly
// gains no time by it.
void ZmtpServerLoop::closeStaleHandshakes() {
    const auto deadline = Clock::now() - kHandshakeBound;
    for (auto it = _connections.begin(); it != _connections.end();) {
        const bool stale = !it->second->session->handshakeDone() && it->second->acceptedAt < deadline;
        it = stale ? _connections.erase(it) : std::next(it);
    }
}

// Writes out what is queued, for at most about kLingerBound; nothing more is accepted or parsed.
// The listener and the eventfd leave the epoll set first, since their events are not handled here
// and would make every wait return at once.
void ZmtpServerLoop::lingerUntilWritten() {
    ::epoll_ctl(_epoll, EPOLL_CTL_DEL, _listener, nullptr);
    ::epoll_ctl(_epoll, EPOLL_CTL_DEL, _wakes, nullptr);
    const auto deadline = Clock::now() + kLingerBound;
    epoll_event events[kEventsPerWait];
    for (;;) {
        for (auto it = _connections.begin(); it != _connections.end();) {
            Connection& connection = *it->second;
            // A connection is kept only while it has output left and its socket still works; one
            // that is finished or has failed is closed below.
            if (connection.output.writeTo(connection.fd) && !connection.output.empty() &&
                watch(connection, EPOLLOUT)) {
                ++it;
                continue;
            }
            // What the peer sent is read before the close: a close with unread input resets the
            // connection, and the peer would lose what it had not read yet.
            for (int reads = 0; reads<kReadsPerTurn&& ::recv(connection.fd, _readBuffer.data(),
                                                             _readBuffer.size(), MSG_DONTWAIT)> 0;
                 ++reads) {
            }
            it = _connections.erase(it);
        }
        // Each wait is cut to the time left: with 20 milliseconds to go it lasts at most 20, with
        // 200 at most 50.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (_connections.empty() || left.count() <= 0) return;
        ::epoll_wait(_epoll, events, kEventsPerWait, static_cast<int>(std::min(left, kPollInterval).count()));
    }
}

}  // namespace zmqlayer
