// The demo run as a user runs it, in a session of its own and with a temporary directory of its
// own: the commands its serve mode prints run as printed, and however it is interrupted, nothing it
// started or made is left.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testing/corvant/ChildProcess.h"
#include "testing/corvant/ServerProcess.h"
#include "testing/support/TemporaryDirectory.h"
#include "testing/support/within.h"

namespace {

using namespace std::chrono_literals;
using testsupport::ChildProcess;
using testsupport::readFile;
using testsupport::within;

constexpr auto hangBound = 60s;
// How soon after an interruption nothing of the demo may be left.
constexpr auto cleanupBound = 3s;

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream input(text);
    for (std::string line; std::getline(input, line);) lines.push_back(line);
    return lines;
}

// "pid (command)" of each process of the session that has not ended: an ended child whose parent
// ended before it waits for the system's first process to reap it, which takes its time in some
// containers.
std::vector<std::string> processesOfSession(pid_t session) {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string stat = readFile(entry.path() / "stat");
        const std::size_t end = stat.rfind(')');
        if (end == std::string::npos) continue;
        std::istringstream fields(stat.substr(end + 1));
        std::string state;
        pid_t parent = 0;
        pid_t group = 0;
        pid_t sessionOfProcess = 0;
        fields >> state >> parent >> group >> sessionOfProcess;
        if (sessionOfProcess == session && state != "Z")
            found.push_back(entry.path().filename().string() + " " + stat.substr(0, end + 1));
    }
    return found;
}

// The demo in a session of its own, whose temporary directory is one of this test's.
class Demo : public testing::Test {
protected:
    void start(const std::vector<std::string>& arguments) {
        std::filesystem::create_directory(temporary());
        std::vector<std::string> words{DEMO};
        words.insert(words.end(), arguments.begin(), arguments.end());
        demo = std::make_unique<ChildProcess>("/usr/bin/setsid", words,
                                              std::vector<std::string>{"TMPDIR=" + temporary().string()},
                                              files.path() / "out", files.path() / "err");
    }

    std::string output() const { return readFile(files.path() / "out") + readFile(files.path() / "err"); }
    std::filesystem::path temporary() const { return files.path() / "tmp"; }

    // After the demo has been signalled: it ends, and within the cleanup bound no process of its
    // session is left, nor, when `directories` is set, anything in its temporary directory.
    void expectNothingLeft(bool directories) {
        ASSERT_TRUE(demo->waitForExit(cleanupBound)) << output();
        const pid_t session = demo->pid();
        EXPECT_TRUE(within(cleanupBound, [&] { return processesOfSession(session).empty(); }))
            << testing::PrintToString(processesOfSession(session));
        if (directories) {
            EXPECT_TRUE(within(cleanupBound, [&] { return std::filesystem::is_empty(temporary()); }))
                << std::filesystem::directory_iterator(temporary())->path();
        }
    }

    testsupport::TemporaryDirectory files;
    std::unique_ptr<ChildProcess> demo;
};

// The first word of a command line that is no variable assignment, found on PATH.
bool toolInstalled(const std::string& command) {
    std::istringstream words(command);
    std::string tool;
    while (words >> tool && tool.find('=') != std::string::npos) {
    }
    if (tool.find('/') != std::string::npos) return ::access(tool.c_str(), X_OK) == 0;
    std::istringstream path(std::getenv("PATH") ? std::getenv("PATH") : "");
    for (std::string directory; std::getline(path, directory, ':');)
        if (::access((directory + "/" + tool).c_str(), X_OK) == 0) return true;
    return false;
}

// What the serve mode prints for another terminal.
struct Instructions {
    std::string module;                 // the first line that is a path to the module
    std::string home;                   // from the first line "HOME=<folder>"
    std::vector<std::string> commands;  // the later lines that start with "HOME="
};

Instructions instructionsIn(const std::string& printed) {
    Instructions found;
    for (const std::string& line : linesOf(printed)) {
        const std::string trimmed = line.substr(std::min(line.find_first_not_of(' '), line.size()));
        if (found.module.empty() && trimmed.rfind('/', 0) == 0 &&
            trimmed.find("libQuilloraP11.so") != std::string::npos)
            found.module = trimmed;
        else if (line.rfind("HOME=", 0) == 0 && found.home.empty())
            found.home = line.substr(5);
        else if (line.rfind("HOME=", 0) == 0)
            found.commands.push_back(line);
    }
    return found;
}

TEST_F(Demo, ServeModeCommandsRunAsPrintedAndSigintLeavesNothing) {
    start({"--serve"});
    ASSERT_TRUE(within(
        hangBound, [&] { return output().find("Ctrl-C stops") != std::string::npos || !demo->running(); }));
    ASSERT_TRUE(demo->running()) << output();
    const Instructions printed = instructionsIn(readFile(files.path() / "out"));
    const std::vector<std::string>& commands = printed.commands;
    EXPECT_TRUE(std::filesystem::exists(printed.module)) << output();
    ASSERT_TRUE(std::filesystem::is_directory(printed.home)) << output();
    EXPECT_EQ(0u, printed.home.rfind(temporary().string(), 0)) << printed.home;

    // The key id the enrolment step shows is the one the commands give pkcs11-tool.
    const std::string idLabel = "pkcs11-tool --id): ";
    const std::size_t idAt = output().find(idLabel);
    ASSERT_NE(std::string::npos, idAt) << output();
    const std::string id = output().substr(idAt + idLabel.size(), 40);
    for (const std::string& command : commands) {
        if (command.find(" --id ") != std::string::npos) {
            EXPECT_NE(std::string::npos, command.find(" --id " + id + " ")) << command;
        }
    }

    // Each program a user signs or lists with, as printed.
    for (const char* fragment :
         {" pkcs11-tool --module ", " -L", " -O", " --sign -m SHA256-RSA-PKCS ", " -m SHA256-RSA-PKCS-PSS ",
          " --read-object ", " x509 ", " -engine pkcs11 ", " ssh-keygen -D ", " modutil ", " -add ",
          " certutil -L ", " -h all", " /usr/bin/python3 ", " dgst -sha256 -verify "}) {
        bool found = false;
        for (const std::string& command : commands)
            found = found || command.find(fragment) != std::string::npos;
        EXPECT_TRUE(found) << "no command with \"" << fragment << "\":\n" << output();
    }

    int verified = 0;
    int verifications = 0;
    for (std::size_t n = 0; n < commands.size(); ++n) {
        if (!toolInstalled(commands[n])) continue;
        const std::string name = "command" + std::to_string(n);
        ChildProcess shell("/bin/sh", {"-c", commands[n]}, {}, files.path() / (name + ".out"),
                           files.path() / (name + ".err"));
        const auto status = shell.waitForExit(hangBound);
        const std::string said =
            readFile(files.path() / (name + ".out")) + readFile(files.path() / (name + ".err"));
        EXPECT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << commands[n] << "\n" << said;
        if (commands[n].find(" -verify ") != std::string::npos) {
            ++verifications;
            verified += said.find("Verified OK") != std::string::npos;
        }
    }
    EXPECT_LT(0, verifications);
    EXPECT_EQ(verifications, verified);

    demo->signal(SIGINT);
    expectNothingLeft(true);
}

struct Interruption {
    const char* name;
    std::chrono::milliseconds after;
    int signal;
    int times;
    bool wholeSession;  // as a terminal's Ctrl-C reaches every process of the foreground job
    bool directoriesRemoved;
    friend void PrintTo(const Interruption& i, std::ostream* os) { *os << i.name; }
};

class DemoInterrupted : public Demo, public testing::WithParamInterface<Interruption> {};

TEST_P(DemoInterrupted, LeavesNothing) {
    start({});
    // The time counts from the demo's second step, the first to make a directory: by then it has
    // printed its heading, which the signal must not lose.
    ASSERT_TRUE(within(hangBound, [&] {
        return !std::filesystem::is_empty(temporary()) || !demo->running();
    })) << output();
    ASSERT_TRUE(demo->running()) << output();
    std::this_thread::sleep_for(GetParam().after);
    for (int n = 0; n < GetParam().times; ++n) {
        if (GetParam().wholeSession)
            ::kill(-demo->pid(), GetParam().signal);
        else
            demo->signal(GetParam().signal);
    }
    expectNothingLeft(GetParam().directoriesRemoved);
    EXPECT_EQ(0u, readFile(files.path() / "out").rfind("The road of a signature\n", 0))
        << "what the demo printed before the signal was lost";
}

INSTANTIATE_TEST_SUITE_P(
    Ways, DemoInterrupted,
    testing::Values(Interruption{"SigintAfter1s", 1s, SIGINT, 1, false, true},
                    Interruption{"SigtermAfter2s", 2s, SIGTERM, 1, false, true},
                    Interruption{"CtrlCAfter3s", 3s, SIGINT, 1, true, true},
                    Interruption{"CtrlCTwiceAfter2s", 2s, SIGINT, 2, true, true},
                    // A killed program cannot remove its directory; its children still end.
                    Interruption{"SigkillAfter2s", 2s, SIGKILL, 1, false, false}),
    [](const testing::TestParamInfo<Interruption>& info) { return std::string(info.param.name); });

}  // namespace
