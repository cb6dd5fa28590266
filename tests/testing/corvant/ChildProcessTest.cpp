#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <set>
#include <string>
#include <system_error>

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

std::set<std::string> descriptorsOf(pid_t pid) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd"))
        names.insert(entry.path().filename().string());
    return names;
}

// A listening socket that a program started meanwhile would hold on to: created without
// SOCK_CLOEXEC, as libraries do.
class InheritableSocket {
public:
    InheritableSocket() : fd(::socket(AF_INET, SOCK_STREAM, 0)) { ::listen(fd, 1); }
    ~InheritableSocket() { ::close(fd); }
    InheritableSocket(const InheritableSocket&) = delete;
    InheritableSocket& operator=(const InheritableSocket&) = delete;

private:
    int fd;
};

TEST_F(ChildProcessTest, TheProgramHoldsOnlyItsStandardDescriptors) {
    const InheritableSocket socket;
    ChildProcess child = start("/bin/sleep", {"30"});
    EXPECT_EQ((std::set<std::string>{"0", "1", "2"}), descriptorsOf(child.pid()));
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
