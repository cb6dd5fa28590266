#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

// A program run as a child process, with its standard output and error in files and no other
// descriptor of this process, in a process group of its own. The child is killed, if still running,
// when this object ends, when SIGINT, SIGTERM or SIGHUP ends this process (InterruptCleanup), and
// when the thread that started it ends, even by SIGKILL: start it from a thread that outlives it. A
// terminal's Ctrl-C reaches this process alone, and the child ends by its cleanup.
class ChildProcess {
public:
    // Whose the child is: this process's user, or uid and gid OtherUserListener::kUid, which only
    // root can give it.
    enum class User { ThisOne, Other };

    // Starts program with these arguments (after its own path) and the environment of this
    // process with `environment` ("NAME=value") replacing or adding variables. Raises
    // std::system_error when the program cannot be run, as that user too. Given a terminal, the
    // child leads a session of its own instead of a process group, with that terminal as its
    // controlling terminal and standard input, as a program that a terminal runs directly does.
    ChildProcess(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                 const std::vector<std::string>& environment, const std::filesystem::path& standardOutput,
                 const std::filesystem::path& standardError, User user = User::ThisOne,
                 const std::filesystem::path& terminal = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const;
    void signal(int number) const;
    // False once the child has ended (its wait status is then kept).
    bool running();
    // The child's wait status, or nothing when it did not end within the bound.
    std::optional<int> waitForExit(std::chrono::milliseconds bound);

private:
    pid_t _pid = -1;
    std::optional<int> _status;
};

}  // namespace testsupport
