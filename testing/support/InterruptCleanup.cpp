#include "testing/support/InterruptCleanup.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "testing/support/pointersTo.h"

namespace testsupport {

namespace {

int signalPipe[2] = {-1, -1};
pid_t owner = 0;
std::atomic<bool> signalled{false};

// How long a second signal leaves the cleanup before the process ends anyway.
constexpr unsigned secondSignalGrace = 1;

// Async-signal-safe. Hands the first signal to the cleanup thread. A second one (Ctrl-C pressed
// twice) ends the process once the cleanup is done or the grace has passed, whichever comes first,
// and a third at once. One that reaches a process forked from this one that runs no program of its
// own yet takes the default action.
void onStopSignal(int number) {
    const int savedErrno = errno;
    if (::getpid() != owner) {
        ::signal(number, SIG_DFL);
        ::raise(number);
    } else if (!signalled.exchange(true)) {
        const auto byte = static_cast<unsigned char>(number);
        while (::write(signalPipe[1], &byte, 1) < 0 && errno == EINTR) {
        }
    } else {
        ::signal(SIGINT, SIG_DFL);
        ::signal(SIGTERM, SIG_DFL);
        ::signal(SIGHUP, SIG_DFL);
        ::signal(SIGALRM, SIG_DFL);
        ::alarm(secondSignalGrace);
    }
    errno = savedErrno;
}

void removeNow(const std::set<std::filesystem::path>& directories) {
    for (const std::filesystem::path& directory : directories) {
        std::error_code ignored;
        std::filesystem::remove_all(directory, ignored);
    }
}

// The remover's side of the fork: only async-signal-safe calls. It keeps its standard descriptors
// and the pipe's end, ignores the stop signals, which a terminal's Ctrl-C sends to the whole process
// group, and runs `argv` once the pipe ends. It starts with them blocked: a second Ctrl-C that came
// before it ignores them would otherwise end it through the handler it inherited, and nothing would
// remove the directories. Ignoring them discards one already pending. It also outlives the hang-up
// of this process's terminal: when this process leads the terminal's session, as a program that a
// terminal runs directly does, its end hangs the terminal up, and SIGHUP reaches the terminal's
// foreground process group: the remover leaves the session, and ignores a SIGHUP sent before.
[[noreturn]] void becomeRemover(int pipeEnd, char* const argv[]) {
    ::signal(SIGINT, SIG_IGN);
    ::signal(SIGTERM, SIG_IGN);
    ::signal(SIGHUP, SIG_IGN);
    ::setsid();
    constexpr int kept = STDERR_FILENO + 1;
    if (pipeEnd != kept && ::dup3(pipeEnd, kept, O_CLOEXEC) < 0) ::_exit(127);
    ::closefrom(kept + 1);
    char byte = 0;
    ssize_t got = 0;
    while ((got = ::read(kept, &byte, 1)) != 0 && (got > 0 || errno == EINTR)) {
    }
    char* const noEnvironment[] = {nullptr};
    ::execve("/bin/rm", argv, noEnvironment);
    ::_exit(127);
}

// Removes the directories once this process has ended, from a child that waits for the end of a
// pipe whose other end only this process holds: until then a thread of this process could still
// make a file in one of them after a removal had listed its contents. Removes them at once when no
// child can be started.
void removeOnceThisProcessEnds(const std::set<std::filesystem::path>& directories) {
    std::vector<std::string> words{"rm", "-rf", "--"};
    for (const auto& directory : directories) words.push_back(directory.string());
    const std::vector<char*> argv = pointersTo(words);

    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return removeNow(directories);
    sigset_t ignoredByRemover;
    sigset_t previous;
    sigemptyset(&ignoredByRemover);
    sigaddset(&ignoredByRemover, SIGINT);
    sigaddset(&ignoredByRemover, SIGTERM);
    sigaddset(&ignoredByRemover, SIGHUP);
    ::pthread_sigmask(SIG_BLOCK, &ignoredByRemover, &previous);
    const pid_t remover = ::fork();
    if (remover == 0) becomeRemover(ends[0], argv.data());
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    ::close(ends[0]);
    if (remover > 0) return;  // the other end closes as this process ends
    ::close(ends[1]);
    removeNow(directories);
}

}  // namespace

InterruptCleanup& InterruptCleanup::instance() {
    // Never destroyed: a signal may arrive while the program's static objects go.
    static InterruptCleanup* const cleanup = new InterruptCleanup();
    return *cleanup;
}

InterruptCleanup::InterruptCleanup() {
    if (::pipe2(signalPipe, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe2");
    owner = ::getpid();
    bool installed = false;
    for (const int number : {SIGINT, SIGTERM, SIGHUP}) {
        // An ignored SIGINT or SIGTERM is taken too: a shell without job control starts a background
        // job with SIGINT ignored, and the job still stops on it with everything it started. An
        // ignored SIGHUP is left so: whoever ran the program under nohup wants it to outlive the
        // terminal.
        struct sigaction current {};
        if (::sigaction(number, nullptr, &current) != 0) continue;
        const bool taken =
            current.sa_handler == SIG_DFL || (current.sa_handler == SIG_IGN && number != SIGHUP);
        if (!taken) continue;
        struct sigaction action {};
        action.sa_handler = onStopSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        installed = ::sigaction(number, &action, nullptr) == 0 || installed;
    }
    if (installed) std::thread(&InterruptCleanup::watch, this).detach();
}

pid_t InterruptCleanup::startChild(const std::function<pid_t()>& start) {
    const std::lock_guard<std::mutex> lock(mutex);
    const pid_t pid = start();
    children.insert(pid);
    return pid;
}

std::optional<int> InterruptCleanup::reap(pid_t pid, bool block) {
    const std::lock_guard<std::mutex> lock(mutex);
    int status = 0;
    pid_t ended = 0;
    while ((ended = ::waitpid(pid, &status, block ? 0 : WNOHANG)) < 0 && errno == EINTR) {
    }
    if (ended != pid) return std::nullopt;
    children.erase(pid);
    return status;
}

std::filesystem::path InterruptCleanup::makeDirectory(const std::filesystem::path& pattern) {
    std::string name = pattern.string();
    const std::lock_guard<std::mutex> lock(mutex);
    if (::mkdtemp(name.data()) == nullptr)
        throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern.string());
    directories.insert(name);
    return name;
}

void InterruptCleanup::removeDirectory(const std::filesystem::path& directory) {
    const std::lock_guard<std::mutex> lock(mutex);
    std::error_code ignored;
    std::filesystem::remove_all(directory, ignored);
    directories.erase(directory);
}

void InterruptCleanup::watch() {
    unsigned char number = 0;
    ssize_t got = 0;
    while ((got = ::read(signalPipe[0], &number, 1)) < 0 && errno == EINTR) {
    }
    if (got != 1) return;
    cleanUp();
    ::signal(number, SIG_DFL);
    sigset_t signal;
    sigemptyset(&signal);
    sigaddset(&signal, number);
    ::pthread_sigmask(SIG_UNBLOCK, &signal, nullptr);
    ::raise(number);
}

void InterruptCleanup::cleanUp() {
    mutex.lock();
    for (const pid_t child : children) ::kill(child, SIGKILL);
    // The remover is in place before the wait for the killed children, which a second signal's
    // grace may cut short on busy processors.
    if (!directories.empty()) removeOnceThisProcessEnds(directories);
    for (const pid_t child : children) {
        while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
}

}  // namespace testsupport
