#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>

namespace testsupport {

// What a test, benchmark or demo program started and made, gone when SIGINT, SIGTERM or SIGHUP (its
// terminal hung up: its window closed, or its ssh connection dropped) ends it: the child processes
// and the temporary directories registered here. The first such signal kills every
// registered child, reaps it, then ends the process by that signal, and a child left for that
// removes every registered directory right after the end, when no thread of the process can make a
// file in one any more, also when the end hangs up the terminal whose session the process leads; a
// second signal ends the process within a second even if that work is stuck, and a third at once.
// The signal handler only writes the signal's number to a pipe, and a thread of this object does
// the work. The handlers are installed at the first use, for each of the three signals that the
// program has given no handler of its own: also over SIGINT or SIGTERM inherited ignored.
class InterruptCleanup {
public:
    static InterruptCleanup& instance();

    InterruptCleanup(const InterruptCleanup&) = delete;
    InterruptCleanup& operator=(const InterruptCleanup&) = delete;

    // Runs `start`, which starts a child process and returns its pid, and registers the child: an
    // interruption meanwhile waits, so that it finds the child.
    pid_t startChild(const std::function<pid_t()>& start);
    // The wait status of a registered child once it has ended, which also ends its registration;
    // nothing while it runs. With `block` it waits for the end.
    std::optional<int> reap(pid_t pid, bool block);

    // Makes a directory from an mkdtemp pattern and registers it.
    std::filesystem::path makeDirectory(const std::filesystem::path& pattern);
    // Removes a registered directory with its contents.
    void removeDirectory(const std::filesystem::path& directory);

private:
    InterruptCleanup();

    // Waits for the first signal, cleans up and ends the process by it.
    void watch();
    // Kills and reaps the children, leaves the directories to a child that removes them once this
    // process has ended, and keeps the lock for good: nothing is started or made after it.
    void cleanUp();

    std::mutex mutex;
    std::set<pid_t> children;
    std::set<std::filesystem::path> directories;
};

}  // namespace testsupport
