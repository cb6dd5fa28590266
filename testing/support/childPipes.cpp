/*
 * Forks a child joined to its parent by two one-way pipes, and gives the parent bounded waits on
 * them. The child reads control and writes answers; the parent keeps the opposite ends, and a
 * closed pipe serves as a signal in both directions. Each wait fixes its deadline once, so
 * interrupted or partial reads do not lengthen it.
 */
#include "testing/support/childPipes.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

namespace testsupport {

namespace {

using Clock = std::chrono::steady_clock;

// Waits until the deadline for the pipe to have something to read, or to be closed.
bool readable(int fd, Clock::time_point deadline) {
    for (;;) {
        // Clamped at 0, because a negative timeout would make poll wait forever; past the deadline
        // it only looks.
        const auto left =
            std::max(std::chrono::milliseconds(0),
                     std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
        pollfd item{fd, POLLIN, 0};
        const int ready = ::poll(&item, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        return ready > 0;
    }
}

}  // namespace

ChildPipes forkWithPipes(const std::function<void(int control, int answers)>& runChild) {
    int control[2];
    int answers[2];
    if (::pipe2(control, O_CLOEXEC) != 0) throw std::runtime_error("no pipe");
    if (::pipe2(answers, O_CLOEXEC) != 0) {
        ::close(control[0]);
        ::close(control[1]);
        throw std::runtime_error("no pipe");
    }
    const pid_t child = ::fork();
    if (child == 0) {
        runChild(control[0], answers[1]);
        ::_exit(1);
    }
    ::close(control[0]);
    ::close(answers[1]);
    // After a failed fork child is -1, and the caller still has both ends to close.
    return {child, control[1], answers[0]};
}

bool readableWithin(int fd, std::chrono::milliseconds bound) { return readable(fd, Clock::now() + bound); }

bool readWithin(int fd, void* data, std::size_t size, std::chrono::milliseconds bound) {
    char* at = static_cast<char*>(data);
    const auto deadline = Clock::now() + bound;
    while (size > 0) {
        if (!readable(fd, deadline)) return false;
        const ssize_t got = ::read(fd, at, size);
        if (got < 0 && errno == EINTR) continue;
        // End of file before all bytes have come is a failure too.
        if (got <= 0) return false;
        at += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

// Reads and discards what is in the pipe, since the end shows only once the pipe is empty.
bool endsWithin(int fd, std::chrono::milliseconds bound) {
    const auto deadline = Clock::now() + bound;
    for (;;) {
        if (!readable(fd, deadline)) return false;
        char buffer[64];
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got == 0) return true;
        if (got < 0 && errno != EINTR) return false;
    }
}

// With 5 and 8 this closes 3 to 4, 6 to 7, and 9 upwards; the conditions skip empty ranges, which
// close_range rejects.
void closeAllBut(int one, int other) {
    const auto low = static_cast<unsigned>(std::min(one, other));
    const auto high = static_cast<unsigned>(std::max(one, other));
    if (low > 3) ::close_range(3, low - 1, 0);
    if (high > low + 1) ::close_range(low + 1, high - 1, 0);
    ::close_range(high + 1, ~0u, 0);
}

}  // namespace testsupport
