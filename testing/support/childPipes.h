#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>

namespace testsupport {

// What a test and a child it forked say to each other through pipes.

// The test's ends of the two pipes it shares with a child.
struct ChildPipes {
    pid_t child;  // negative when the fork failed
    int control;  // the test writes on it, or closes it, which the child hears as the pipe's end
    int answers;  // the child writes on it, and it ends when the child does
};

// Forks a child that runs `runChild` with its own ends of the two pipes and ends when it returns;
// raises std::runtime_error when there are no pipes.
ChildPipes forkWithPipes(const std::function<void(int control, int answers)>& runChild);

// Waits within the bound until the pipe has something to read, or every writer has closed it.
bool readableWithin(int fd, std::chrono::milliseconds bound);

// Reads exactly `size` bytes from the pipe within the bound; false on its end or past the bound.
bool readWithin(int fd, void* data, std::size_t size, std::chrono::milliseconds bound);

// Reads and drops what comes through the pipe until every writer has closed it (as a child does when
// it ends); false when the bound passes first.
bool endsWithin(int fd, std::chrono::milliseconds bound);

// In the child: closes every descriptor but the standard ones and the two kept. The child's copies of
// the test's sockets would keep the test's connections and ports alive after the test closed them.
void closeAllBut(int one, int other);

}  // namespace testsupport
