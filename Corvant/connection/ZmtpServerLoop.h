#pragma once

#include <netinet/in.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "Corvant/connection/OutputQueue.h"
#include "Corvant/connection/PeerUidLookup.h"

namespace zmqlayer {

// The loop of a server that speaks the ZeroMQ wire itself on a loopback TCP port: it accepts the
// connections, finds the user at the far end of each while holding it, closes at once one that its
// admission refuses, greets the others, reads and writes every connection without blocking, closes
// one that has not finished its handshake in time, and when stopped gives the output still queued a
// short while to leave. Each connection stands alone: a peer that breaks the wire loses only its
// own. What is said on a connection is up to the session the server makes for it. The owner runs
// `run` on a thread of its own, and ends it with `stop` and a join.
class ZmtpServerLoop {
public:
    // What one side of the wire makes of one connection.
    class Session {
    public:
        virtual ~Session() = default;
        // Bytes read from the connection.
        virtual void take(std::string_view bytes) = 0;
        // Handles what was taken until all of it is parsed or output was queued. False when the
        // connection is to be closed.
        virtual bool advance(OutputQueue& output) = 0;
        // True once the peer's greeting and READY command were accepted.
        virtual bool handshakeDone() const = 0;
    };

    // Whether a fresh connection whose far end belongs to `peerUid` (empty when unknown) is let in.
    // One that is not is closed before anything is read from it, said on it or kept for it.
    using Admission = std::function<bool(std::optional<uid_t> peerUid)>;
    // The session of a connection let in.
    using MakeSession = std::function<std::unique_ptr<Session>()>;

    // A connection that has not finished the handshake by then is closed.
    static constexpr std::chrono::seconds kHandshakeBound{30};
    // How long the output still queued when the loop ends may take to leave.
    static constexpr std::chrono::milliseconds kLingerBound{500};

    // Listens on the address (port 0: a free port); raises std::system_error on failure. `woken`,
    // when given, runs on the loop's thread after `wake`, and once more as the loop ends.
    ZmtpServerLoop(const sockaddr_in& address, Admission admission, MakeSession makeSession,
                   std::function<void()> woken = {});
    ~ZmtpServerLoop();
    ZmtpServerLoop(const ZmtpServerLoop&) = delete;
    ZmtpServerLoop& operator=(const ZmtpServerLoop&) = delete;

    // The bound port.
    int port() const;

    // Serves until `stop` is called. An error raised by a session ends the loop and is raised to
    // the caller.
    void run();
    // Asks the loop to end. May be called from any thread.
    void stop();
    // True while `run` is serving and no stop was asked for.
    bool is_available() const;
    // Has `woken` run soon on the loop's thread. May be called from any thread.
    void wake();

    // On the loop's thread: calls `visit` with the session and the output of each connection, then
    // writes what it queued.
    void forEachSession(const std::function<void(Session&, OutputQueue&)>& visit);

private:
    struct Connection;
    using Clock = std::chrono::steady_clock;

    void serveUntilStopped();
    void acceptAll();
    void pauseAccepting();
    void takeWakes();
    bool serve(Connection& connection);
    bool watch(Connection& connection, std::uint32_t events);
    void closeStaleHandshakes();
    void lingerUntilWritten();

    Admission _admission;
    MakeSession _makeSession;
    std::function<void()> _woken;
    int _listener = -1;
    int _wakes = -1;
    int _epoll = -1;
    int _port = 0;
    PeerUidLookup _peers;
    std::map<std::uint64_t, std::unique_ptr<Connection>> _connections;
    std::uint64_t _nextKey;
    std::vector<char> _readBuffer;
    std::optional<Clock::time_point> _acceptingPausedUntil;
    Clock::time_point _nextStaleCheck;
    std::atomic<bool> _stopRequested{false};
    std::atomic<bool> _running{false};
};

}  // namespace zmqlayer
