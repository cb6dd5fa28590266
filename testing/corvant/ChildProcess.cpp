#include "testing/corvant/ChildProcess.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <system_error>
#include <thread>

#include "testing/support/InterruptCleanup.h"
#include "testing/support/OtherUserListener.h"
#include "testing/support/pointersTo.h"

extern char** environ;

namespace testsupport {

namespace {
constexpr std::chrono::milliseconds pollInterval{20};
// The descriptor that reports a failed exec to the parent, in the child.
constexpr int execReport = STDERR_FILENO + 1;

std::string nameOf(const std::string& variable) { return variable.substr(0, variable.find('=')); }

std::vector<std::string> environmentWith(const std::vector<std::string>& changes) {
    std::vector<std::string> variables;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string variable(*entry);
        bool replaced = false;
        for (const auto& change : changes) replaced = replaced || nameOf(change) == nameOf(variable);
        if (!replaced) variables.push_back(variable);
    }
    variables.insert(variables.end(), changes.begin(), changes.end());
    return variables;
}

// A descriptor that is closed when this object ends and in every program this process starts.
class Descriptor {
public:
    explicit Descriptor(int fd, const std::string& what) : fd(fd) {
        if (fd < 0) throw std::system_error(errno, std::generic_category(), what);
    }
    ~Descriptor() { close(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int get() const { return fd; }
    void close() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }

private:
    int fd;
};

Descriptor openFile(const std::filesystem::path& file, int flags) {
    return Descriptor(::open(file.c_str(), flags | O_CLOEXEC, 0644), "open " + file.string());
}

// Ends the child, telling the parent why through the descriptor.
[[noreturn]] void failChild(int report) {
    const int error = errno;
    while (::write(report, &error, sizeof error) < 0 && errno == EINTR) {
    }
    ::_exit(127);
}

// The child's side of the start, between fork and exec: only async-signal-safe calls, since
// another thread of this process may have held a lock at the fork. The child takes its user, gets
// its three standard descriptors and no other, its two stop signals at their default action and
// none blocked, and it is killed when the thread that started it ends. It leads a process group of
// its own: a terminal's Ctrl-C, which reaches the foreground process group, then reaches only this
// process, whose interruption cleanup ends the child; the child would otherwise end by the same
// Ctrl-C meanwhile, and a thread of this process would take that end for a failure. With
// `leadsTerminal` it leads a session of its own, whose controlling terminal is its standard input.
[[noreturn]] void becomeProgram(pid_t parent, const char* program, char* const argv[], char* const envp[],
                                const std::array<int, 3>& standard, int report, ChildProcess::User user,
                                bool leadsTerminal) {
    // Before the parent-death signal, which a change of user clears.
    if (user == ChildProcess::User::Other && !OtherUserListener::becomeOtherUser()) failChild(report);
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) failChild(report);
    if (::getppid() != parent) ::_exit(127);
    if (leadsTerminal ? ::setsid() < 0 || ::ioctl(standard[0], TIOCSCTTY, 0) != 0 : ::setpgid(0, 0) != 0)
        failChild(report);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGINT, SIG_DFL);
    ::signal(SIGTERM, SIG_DFL);
    for (int fd = 0; fd < 3; ++fd) {
        if (::dup2(standard[fd], fd) < 0) failChild(report);
    }
    if (report != execReport && ::dup3(report, execReport, O_CLOEXEC) < 0) failChild(report);
    ::closefrom(execReport + 1);
    ::execve(program, argv, envp);
    failChild(execReport);
}
}  // namespace

ChildProcess::ChildProcess(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                           const std::vector<std::string>& environment,
                           const std::filesystem::path& standardOutput,
                           const std::filesystem::path& standardError, User user,
                           const std::filesystem::path& terminal) {
    std::vector<std::string> words{program.string()};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<std::string> variables = environmentWith(environment);
    const std::vector<char*> argv = pointersTo(words);
    const std::vector<char*> envp = pointersTo(variables);
    const Descriptor input =
        terminal.empty() ? openFile("/dev/null", O_RDONLY) : openFile(terminal, O_RDWR | O_NOCTTY);
    const Descriptor output = openFile(standardOutput, O_WRONLY | O_CREAT | O_TRUNC);
    const Descriptor error = openFile(standardError, O_WRONLY | O_CREAT | O_TRUNC);
    int reportPipe[2];
    if (::pipe2(reportPipe, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe2");
    const Descriptor reportIn(reportPipe[0], "pipe2");
    Descriptor reportOut(reportPipe[1], "pipe2");

    InterruptCleanup& cleanup = InterruptCleanup::instance();
    const pid_t parent = ::getpid();
    _pid = cleanup.startChild([&] {
        const pid_t pid = ::fork();
        if (pid == 0)
            becomeProgram(parent, program.c_str(), argv.data(), envp.data(),
                          {input.get(), output.get(), error.get()}, reportOut.get(), user, !terminal.empty());
        if (pid < 0) throw std::system_error(errno, std::generic_category(), "fork " + program.string());
        return pid;
    });
    reportOut.close();
    int execError = 0;
    ssize_t got = 0;
    while ((got = ::read(reportIn.get(), &execError, sizeof execError)) < 0 && errno == EINTR) {
    }
    if (got > 0) {
        cleanup.reap(_pid, true);
        throw std::system_error(execError, std::generic_category(), "exec " + program.string());
    }
}

ChildProcess::~ChildProcess() {
    if (!running()) return;
    ::kill(_pid, SIGKILL);
    _status = InterruptCleanup::instance().reap(_pid, true);
}

pid_t ChildProcess::pid() const { return _pid; }

void ChildProcess::signal(int number) const { ::kill(_pid, number); }

bool ChildProcess::running() {
    if (!_status) _status = InterruptCleanup::instance().reap(_pid, false);
    return !_status;
}

std::optional<int> ChildProcess::waitForExit(std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (running() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(pollInterval);
    return _status;
}

}  // namespace testsupport
