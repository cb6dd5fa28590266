/*
 * Runs TCP listeners under another uid in a forked child that talks to the parent over two pipes.
 * The constructor forks and waits for the child to write its ports; the child then serves its poll
 * loop and writes its totals only after the parent has closed the control pipe. end() does that
 * closing, reads the totals and reaps the child. Both stop() and the destructor go through it, so
 * the first call does the work and later ones get the stored result.
 */
#include "testing/support/OtherUserListener.h"

#include <arpa/inet.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <stdexcept>

#include "testing/support/childPipes.h"

namespace testsupport {

namespace {

// How many connections the child keeps open at once; with a fixed limit the poll array needs no
// allocation after the fork.
constexpr std::size_t kMostConnections = 32;
// How long the child's answers are awaited: it only has to listen, or to count up.
constexpr std::chrono::seconds kAnswerBound{10};

// The child: drops to the other user, listens on the ports and tells the parent which (-1 for each
// when it could not), then counts what arrives until the parent closes `control`, and tells that.
// Only calls that are safe in the child of a process with threads.
[[noreturn]] void listenAndCount(const int* ports, std::size_t count, int control, int results) {
    // Among the inherited descriptors is a copy of the parent's end of the control pipe. Were it
    // left open here, the child would never see that pipe close.
    closeAllBut(control, results);
    // Slot 0 is the control pipe, slots 1 to count are the listeners, and the open connections
    // follow without gaps: with 2 ports they start at slot 3.
    std::array<pollfd, 1 + OtherUserListener::kMostPorts + kMostConnections> items{};
    items[0] = {control, POLLIN, 0};
    std::array<int, OtherUserListener::kMostPorts> bound{};
    bool listening = OtherUserListener::becomeOtherUser();
    // Failure carries over: once one port cannot be listened on, each later one gets no socket and
    // reports -1 too.
    for (std::size_t i = 0; i < count; ++i) {
        const int fd = listening ? ::socket(AF_INET, SOCK_STREAM, 0) : -1;
        const int on = 1;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<std::uint16_t>(ports[i]));
        socklen_t length = sizeof address;
        listening = fd >= 0 && ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0 &&
                    ::bind(fd, reinterpret_cast<sockaddr*>(&address), length) == 0 && ::listen(fd, 16) == 0 &&
                    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
        bound[i] = listening ? ntohs(address.sin_port) : -1;
        items[1 + i] = {fd, POLLIN, 0};
    }
    (void)!::write(results, bound.data(), sizeof(int) * count);
    if (!listening) ::_exit(1);

    OtherUserListener::Traffic traffic;
    const std::size_t first = 1 + count;
    std::size_t open = 0;
    // Once asked to stop, one more look at what has already arrived, without waiting.
    for (bool stopping = false;;) {
        const int ready = ::poll(items.data(), first + open, stopping ? 0 : -1);
        if (ready < 0 && errno == EINTR) continue;
        // Stopping takes as many rounds as there is something ready; only a poll that finds
        // nothing, or fails, ends the loop.
        if (ready < 0 || (stopping && ready == 0)) break;
        for (std::size_t k = first; k < first + open;) {
            if (items[k].revents == 0) {
                ++k;
                continue;
            }
            char buffer[4096];
            // One read per round is enough, since whatever exceeds the buffer makes the next poll
            // report the connection again.
            const ssize_t got = ::recv(items[k].fd, buffer, sizeof buffer, 0);
            if (got > 0) {
                traffic.bytes += static_cast<std::size_t>(got);
                ++k;
            } else if (got < 0 && errno == EINTR) {
                ++k;
            } else {
                ::close(items[k].fd);
                // The last open connection fills the freed slot, and k stays so that the moved one
                // is looked at next. With first 2 and open 3, closing slot 2 moves slot 4 there
                // and leaves open at 2.
                items[k] = items[first + --open];
            }
        }
        for (std::size_t i = 1; i < first; ++i) {
            if ((items[i].revents & POLLIN) == 0) continue;
            const int connection = ::accept(items[i].fd, nullptr, nullptr);
            if (connection < 0) continue;
            ++traffic.connections;
            // A connection beyond the limit is counted but closed at once, so its bytes are not.
            if (open < kMostConnections)
                items[first + open++] = {connection, POLLIN, 0};
            else
                ::close(connection);
        }
        // The parent closed its end, or ended.
        if (items[0].revents != 0) {
            stopping = true;
            // poll skips a negative descriptor and clears its revents. The closed pipe would
            // otherwise be ready in every round, and the loop would never find nothing ready.
            items[0].fd = -1;
        }
    }
    (void)!::write(results, &traffic, sizeof traffic);
    ::_exit(0);
}

}  // namespace

bool OtherUserListener::possible() { return ::geteuid() == 0; }

bool OtherUserListener::becomeOtherUser() {
    // The order matters: dropping the groups and changing the gid need root, which setuid gives up
    // for good.
    return ::setgroups(0, nullptr) == 0 && ::setgid(kUid) == 0 && ::setuid(kUid) == 0;
}

std::string OtherUserListener::refusalAt(int port) {
    return "No server of this user at tcp://127.0.0.1:" + std::to_string(port) +
           ": its listening socket belongs to uid " + std::to_string(kUid) + ", not to uid " +
           std::to_string(::geteuid());
}

OtherUserListener::OtherUserListener(const std::vector<int>& ports) {
    if (ports.empty() || ports.size() > kMostPorts) throw std::invalid_argument("1 to 4 ports");
    std::array<int, kMostPorts> asked{};
    std::copy(ports.begin(), ports.end(), asked.begin());
    const ChildPipes child = forkWithPipes([&asked, &ports](int control, int results) {
        listenAndCount(asked.data(), ports.size(), control, results);
    });
    _child = child.child;
    _control = child.control;
    _results = child.answers;
    std::array<int, kMostPorts> bound{};
    // The read also fails when the child ends before it has written a number for every port.
    if (_child < 0 || !readWithin(_results, bound.data(), sizeof(int) * ports.size(), kAnswerBound) ||
        std::any_of(bound.begin(), bound.begin() + static_cast<std::ptrdiff_t>(ports.size()),
                    [](int port) { return port < 0; })) {
        // The destructor will not run after this throw, so the child and the pipes are ended here.
        // After a failed fork there is no child, and end() only closes the pipes.
        end();
        throw std::runtime_error("uid 65534 could not listen on the ports");
    }
    _ports.assign(bound.begin(), bound.begin() + static_cast<std::ptrdiff_t>(ports.size()));
}

OtherUserListener::~OtherUserListener() { end(); }

const std::vector<int>& OtherUserListener::ports() const { return _ports; }

int OtherUserListener::port() const { return _ports.front(); }

OtherUserListener::Traffic OtherUserListener::stop() {
    if (const auto traffic = end()) return *traffic;
    throw std::runtime_error("the listener of uid 65534 did not tell what it was sent");
}

std::optional<OtherUserListener::Traffic> OtherUserListener::end() {
    if (_ended) return _traffic;
    // Set before anything is closed, so that no later call closes the descriptors or waits for the
    // child again.
    _ended = true;
    ::close(_control);
    if (_child > 0) {
        Traffic traffic;
        // Without an answer in time the child is killed, because the waitpid below has no bound of
        // its own.
        if (readWithin(_results, &traffic, sizeof traffic, kAnswerBound))
            _traffic = traffic;
        else
            ::kill(_child, SIGKILL);
        ::waitpid(_child, nullptr, 0);
    }
    ::close(_results);
    return _traffic;
}

}  // namespace testsupport
