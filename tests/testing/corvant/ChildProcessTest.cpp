#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "testing/corvant/ChildProcess.h"
#include "testing/support/TemporaryDirectory.h"

namespace {

using namespace std::chrono_literals;
using testsupport::ChildProcess;

constexpr auto hangBound = 30s;

class ChildProcessTest : public testing::Test {
protected:
    ChildProcess start(const std::string& program, const std::vector<std::string>& arguments) {
        return ChildProcess(program, arguments, {}, files.path() / "out", files.path() / "err");
    }

    testsupport::TemporaryDirectory files;
};

// What a descriptor refers to: the device and inode of its open file, socket or pipe.
using Identity = std::pair<dev_t, ino_t>;

Identity identityOf(const struct stat& status) { return {status.st_dev, status.st_ino}; }

// Descriptors that a program started meanwhile would hold on to: a listening socket and both ends
// of a pipe, made without close-on-exec, as libraries make them.
class InheritableDescriptors {
public:
    // One that could not be made shows as a failed fstat in identities().
    InheritableDescriptors() {
        int pipeEnds[2] = {-1, -1};
        ::pipe(pipeEnds);
        fds = {::socket(AF_INET, SOCK_STREAM, 0), pipeEnds[0], pipeEnds[1]};
        ::listen(fds[0], 1);
    }
    ~InheritableDescriptors() {
        for (const int fd : fds)
            if (fd >= 0) ::close(fd);
    }
    InheritableDescriptors(const InheritableDescriptors&) = delete;
    InheritableDescriptors& operator=(const InheritableDescriptors&) = delete;

    std::set<Identity> identities() const {
        std::set<Identity> found;
        for (const int fd : fds) {
            struct stat status {};
            if (::fstat(fd, &status) != 0) throw std::system_error(errno, std::generic_category(), "fstat");
            found.insert(identityOf(status));
        }
        return found;
    }

private:
    std::vector<int> fds;
};

// The descriptors of the process that refer to one of `identities`, each as its link in /proc
// reads ("3 -> socket:[1234]"). The process may open and close files of its own meanwhile: one
// closed between the listing and its stat is passed over.
std::vector<std::string> descriptorsReferringTo(pid_t pid, const std::set<Identity>& identities) {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
        struct stat status {};
        if (::stat(entry.path().c_str(), &status) != 0 || identities.count(identityOf(status)) == 0) continue;
        std::error_code unread;
        found.push_back(entry.path().filename().string() + " -> " +
                        std::filesystem::read_symlink(entry.path(), unread).string());
    }
    return found;
}

// The program may open files of its own at any time (its libraries, its locale); what it must not
// hold is a descriptor of this process.
TEST_F(ChildProcessTest, NoDescriptorOfThisProcessReachesTheProgram) {
    const InheritableDescriptors inheritable;
    const std::string program = "/bin/sleep";
    ChildProcess child = start(program, {"30"});
    // The start returns once the exec has closed the child's end of its report pipe: the process
    // runs the program, no longer the copy of this one that the fork made.
    std::error_code unread;
    ASSERT_EQ(std::filesystem::canonical(program),
              std::filesystem::read_symlink("/proc/" + std::to_string(child.pid()) + "/exe", unread))
        << "the start returned before the program ran, or once it had ended";
    EXPECT_EQ(std::vector<std::string>{}, descriptorsReferringTo(child.pid(), inheritable.identities()));
}

TEST_F(ChildProcessTest, AProgramThatCannotRunRaisesTheReason) {
    try {
        start((files.path() / "missing").string(), {});
        FAIL() << "no exception";
    } catch (const std::system_error& error) {
        EXPECT_EQ(ENOENT, error.code().value()) << error.what();
    }
}

// A program started from a shell's background job finds SIGINT ignored; its children still stop
// on it.
TEST_F(ChildProcessTest, TheProgramStopsOnSigintAndSigtermThoughThisProcessIgnoresThem) {
    for (const int number : {SIGINT, SIGTERM}) {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        struct sigaction previous {};
        ASSERT_EQ(0, ::sigaction(number, &ignore, &previous));
        ChildProcess child = start("/bin/sleep", {"30"});
        ASSERT_EQ(0, ::sigaction(number, &previous, nullptr));
        child.signal(number);
        const auto status = child.waitForExit(hangBound);
        ASSERT_TRUE(status) << strsignal(number) << " did not stop the program";
        EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == number) << "wait status " << *status;
    }
}

}  // namespace
