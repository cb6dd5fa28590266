// The demo run as a user runs it, in a process group of its own as a shell's job is and with a
// temporary directory of its own: the commands its serve mode prints run as printed, and however it
// is interrupted, nothing it started or made is left.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "testing/corvant/ChildProcess.h"
#include "testing/corvant/ServerProcess.h"
#include "testing/corvant/processesWhere.h"
#include "testing/support/TemporaryDirectory.h"
#include "testing/support/within.h"

namespace {

using namespace std::chrono_literals;
using testsupport::ChildProcess;
using testsupport::processesWhere;
using testsupport::ProcessStatus;
using testsupport::procOf;
using testsupport::readFile;
using testsupport::statusOf;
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

// What a command run to its end printed, and whether it ended with status 0.
struct CommandRun {
    bool succeeded;
    std::string said;
};

// A pseudo-terminal. What is written on its master side reaches the program on its slave side as
// typed on a terminal: a Ctrl-C sends SIGINT to the terminal's foreground process group. Closing the
// master side hangs the terminal up, as closing a terminal's window or losing an ssh connection
// does: SIGHUP reaches the leader of the terminal's session.
class PseudoTerminal {
public:
    PseudoTerminal() : master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC)) {
        std::array<char, 64> name{};
        if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0 ||
            ::ptsname_r(master, name.data(), name.size()) != 0) {
            const int error = errno;
            if (master >= 0) ::close(master);
            throw std::system_error(error, std::generic_category(), "pseudo-terminal");
        }
        slavePath = name.data();
    }
    ~PseudoTerminal() { hangUp(); }
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    const std::filesystem::path& slave() const { return slavePath; }
    void type(const std::string& keys) const {
        ASSERT_EQ(static_cast<ssize_t>(keys.size()), ::write(master, keys.data(), keys.size()));
    }
    void hangUp() {
        if (master >= 0) ::close(master);
        master = -1;
    }

private:
    int master;
    std::filesystem::path slavePath;
};

// The demo, in a process group of its own, whose temporary directory is one of this test's.
class Demo : public testing::Test {
protected:
    // With `sigintIgnored` the demo starts with SIGINT ignored, as a shell without job control
    // starts a background job. Given a terminal, the demo leads the terminal's session instead, as a
    // program that a terminal runs directly does (ssh -t, a terminal's -e).
    void start(const std::vector<std::string>& arguments, bool sigintIgnored = false,
               const std::filesystem::path& terminal = {}) {
        std::filesystem::create_directory(temporary());
        std::vector<std::string> words = arguments;
        if (sigintIgnored) words.insert(words.begin(), {"-c", "trap '' INT; exec \"$0\" \"$@\"", DEMO});
        demo = std::make_unique<ChildProcess>(sigintIgnored ? "/bin/sh" : DEMO, words,
                                              std::vector<std::string>{"TMPDIR=" + temporary().string()},
                                              files.path() / "out", files.path() / "err",
                                              ChildProcess::User::ThisOne, terminal);
    }

    // Waits until the demo has made its first directory, in the main job's second step; false when
    // it ended first.
    bool madeADirectory() {
        return within(hangBound,
                      [&] { return !std::filesystem::is_empty(temporary()) || !demo->running(); }) &&
               demo->running();
    }

    // Waits until the serve mode prints its commands; false when the demo ended first.
    bool serving() {
        return within(
                   hangBound,
                   [&] { return output().find("Ctrl-C stops") != std::string::npos || !demo->running(); }) &&
               demo->running();
    }

    std::string output() const { return readFile(files.path() / "out") + readFile(files.path() / "err"); }
    std::filesystem::path temporary() const { return files.path() / "tmp"; }

    // Runs the program to its end, its output in files of this name.
    CommandRun runProgram(const std::string& program, const std::vector<std::string>& arguments,
                          const std::vector<std::string>& environment, const std::string& name) const {
        ChildProcess process(program, arguments, environment, files.path() / (name + ".out"),
                             files.path() / (name + ".err"));
        const auto status = process.waitForExit(hangBound);
        return {status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0,
                readFile(files.path() / (name + ".out")) + readFile(files.path() / (name + ".err"))};
    }

    // Runs the command line with /bin/sh.
    CommandRun runCommand(const std::string& command, const std::string& name) const {
        return runProgram("/bin/sh", {"-c", command}, {}, name);
    }

    // The key id that the enrolment step shows; empty when it shows none.
    std::string keyId() const {
        const std::string label = "pkcs11-tool --id): ";
        const std::string printed = readFile(files.path() / "out");
        const std::size_t at = printed.find(label);
        return at == std::string::npos ? std::string() : printed.substr(at + label.size(), 40);
    }

    // The demo and what it started: each holds the demo's TMPDIR in the environment it started with.
    std::vector<std::string> processesOfTheDemo() const {
        const std::string variable = '\0' + ("TMPDIR=" + temporary().string()) + '\0';
        return processesWhere([&](const std::filesystem::path& process, const ProcessStatus&) {
            return ('\0' + readFile(process / "environ")).find(variable) != std::string::npos;
        });
    }

    // After the demo has been signalled: it ends, and within the cleanup bound nothing it started
    // is left, nor, when `directories` is set, anything in its temporary directory.
    void expectNothingLeft(bool directories) {
        ASSERT_TRUE(demo->waitForExit(cleanupBound)) << output();
        EXPECT_TRUE(within(cleanupBound, [&] { return processesOfTheDemo().empty(); }))
            << testing::PrintToString(processesOfTheDemo());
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

// The first command that holds the fragment; empty when none does.
std::string commandWith(const std::vector<std::string>& commands, const std::string& fragment) {
    const auto found = std::find_if(commands.begin(), commands.end(), [&](const std::string& command) {
        return command.find(fragment) != std::string::npos;
    });
    return found == commands.end() ? std::string() : *found;
}

TEST_F(Demo, ServeModeCommandsRunAsPrintedAndSigintLeavesNothing) {
    const std::string document = "Signed by the serve mode's test";
    start({"serve", document});
    ASSERT_TRUE(serving()) << output();
    const Instructions printed = instructionsIn(readFile(files.path() / "out"));
    const std::vector<std::string>& commands = printed.commands;
    EXPECT_TRUE(std::filesystem::exists(printed.module)) << output();
    ASSERT_TRUE(std::filesystem::is_directory(printed.home)) << output();
    EXPECT_EQ(0u, printed.home.rfind(temporary().string(), 0)) << printed.home;
    EXPECT_EQ(document, readFile(std::filesystem::path(printed.home) / "document.txt"));

    // The key id the enrolment step shows is the one the commands give pkcs11-tool.
    const std::string id = keyId();
    ASSERT_FALSE(id.empty()) << output();
    for (const std::string& command : commands) {
        if (command.find(" --id ") != std::string::npos) {
            EXPECT_NE(std::string::npos, command.find(" --id " + id + " ")) << command;
        }
    }

    // Each program a user signs or lists with, as printed.
    for (const char* fragment :
         {" pkcs11-tool --module ", " -L", " -O", " --sign -m SHA256-RSA-PKCS ", " -m SHA256-RSA-PKCS-PSS ",
          " --read-object ", " x509 ", " -engine pkcs11 ",
          " -sigopt rsa_padding_mode:pss -sigopt rsa_pss_saltlen:digest ", " ssh-keygen -D ", " modutil ",
          " -add ", " certutil -L ", " -h all", " /usr/bin/python3 ", " dgst -sha256 -verify "}) {
        bool found = false;
        for (const std::string& command : commands)
            found = found || command.find(fragment) != std::string::npos;
        EXPECT_TRUE(found) << "no command with \"" << fragment << "\":\n" << output();
    }

    int verified = 0;
    int verifications = 0;
    for (std::size_t n = 0; n < commands.size(); ++n) {
        if (!toolInstalled(commands[n])) continue;
        const CommandRun ran = runCommand(commands[n], "command" + std::to_string(n));
        EXPECT_TRUE(ran.succeeded) << commands[n] << "\n" << ran.said;
        if (commands[n].find(" -verify ") != std::string::npos) {
            ++verifications;
            verified += ran.said.find("Verified OK") != std::string::npos;
        }
    }
    EXPECT_LT(0, verifications);
    EXPECT_EQ(verifications, verified);

    demo->signal(SIGINT);
    expectNothingLeft(true);
}

// The stand-in's key signs more often than a session of signing by hand needs: a key with no
// signatures left is refused with the code of a declined signature. One PyKCS11 session signs, with
// the functions of the script that the printed PyKCS11 command runs.
TEST_F(Demo, ServeModeKeySignsMoreThanAHundredTimes) {
    start({"serve"});
    ASSERT_TRUE(serving()) << output();
    const Instructions printed = instructionsIn(readFile(files.path() / "out"));
    std::istringstream words(commandWith(printed.commands, " /usr/bin/python3 "));
    std::string word;
    while (words >> word && word != "/usr/bin/python3") {
    }
    std::string script;
    ASSERT_TRUE(words >> script) << output();
    const std::string program = R"(import sys
sys.path.insert(0, sys.argv[1])
import pykcs11_signer
library, session, key = pykcs11_signer.open_key(sys.argv[2], sys.argv[3])
for n in range(int(sys.argv[6])):
    pykcs11_signer.sign_file(session, key, sys.argv[4], sys.argv[5])
)";
    const std::filesystem::path home = printed.home;
    const CommandRun signatures =
        runProgram("/usr/bin/python3",
                   {"-c", program, std::filesystem::path(script).parent_path().string(), printed.module,
                    keyId(), (home / "document.txt").string(), (home / "python.sig").string(), "101"},
                   {"HOME=" + printed.home}, "signatures");
    EXPECT_TRUE(signatures.succeeded) << signatures.said;

    demo->signal(SIGINT);
    expectNothingLeft(true);
}

// Called as scripts/run.sh calls it, with a mode and at most one text; anything else is refused
// before anything starts, and nothing is signed.
TEST_F(Demo, RefusesAnythingButAModeAndOneText) {
    for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{
             {}, {"--serve"}, {"--help"}, {"sign this"}, {"walk", "two", "texts"}}) {
        start(arguments);
        const std::optional<int> status = demo->waitForExit(hangBound);
        ASSERT_TRUE(status) << testing::PrintToString(arguments);
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 64)
            << testing::PrintToString(arguments) << ": wait status " << *status;
        EXPECT_EQ(0u, readFile(files.path() / "err").find("usage: signature-road-demo walk|serve [TEXT]\n"))
            << output();
        EXPECT_EQ("", readFile(files.path() / "out"));
    }
}

struct Interruption {
    const char* name;
    std::chrono::milliseconds after;
    int signal;
    int times;
    bool wholeGroup;  // as a terminal's Ctrl-C reaches every process of the foreground job
    bool directoriesRemoved;
    friend void PrintTo(const Interruption& i, std::ostream* os) { *os << i.name; }
};

class DemoInterrupted : public Demo, public testing::WithParamInterface<Interruption> {};

TEST_P(DemoInterrupted, LeavesNothing) {
    start({"walk"});
    // The time counts from the demo's second step, the first to make a directory: by then it has
    // printed its heading, which the signal must not lose.
    ASSERT_TRUE(madeADirectory()) << output();
    std::this_thread::sleep_for(GetParam().after);
    for (int n = 0; n < GetParam().times; ++n) {
        if (GetParam().wholeGroup)
            ::kill(-demo->pid(), GetParam().signal);
        else
            demo->signal(GetParam().signal);
    }
    ASSERT_TRUE(demo->waitForExit(cleanupBound)) << output();
    // The road that the signal tears down is no failed step.
    EXPECT_EQ(std::string::npos, output().find("FAILED")) << output();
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

// A terminal that runs the demo directly makes it the leader of the terminal's session: when the
// demo ends, the terminal hangs up, and SIGHUP reaches whatever is left of its process group. A
// Ctrl-C typed there leaves nothing all the same, nor does a hang-up of the terminal, which only the
// demo hears of: in the main job once it has made its first directory and in the serve mode once it
// has printed its commands. The demo ends by the signal it took.
struct TerminalRun {
    const char* name;
    const char* mode;
    int signal;  // SIGINT: Ctrl-C is typed; SIGHUP: the terminal hangs up
    friend void PrintTo(const TerminalRun& r, std::ostream* os) { *os << r.name; }
};

class DemoLeadingATerminal : public Demo, public testing::WithParamInterface<TerminalRun> {};

TEST_P(DemoLeadingATerminal, LeavesNothing) {
    PseudoTerminal terminal;
    const std::string mode = GetParam().mode;
    start({mode}, false, terminal.slave());
    ASSERT_TRUE(mode == "serve" ? serving() : madeADirectory()) << output();
    if (GetParam().signal == SIGINT)
        terminal.type("\x03");
    else
        terminal.hangUp();
    const std::optional<int> status = demo->waitForExit(hangBound);
    ASSERT_TRUE(status) << "the demo took no notice of the terminal\n" << output();
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == GetParam().signal) << "wait status " << *status;
    expectNothingLeft(true);
}

INSTANTIATE_TEST_SUITE_P(Ways, DemoLeadingATerminal,
                         testing::Values(TerminalRun{"CtrlCOnTheMainJob", "walk", SIGINT},
                                         TerminalRun{"CtrlCOnTheServeMode", "serve", SIGINT},
                                         TerminalRun{"HangUpOfTheMainJob", "walk", SIGHUP},
                                         TerminalRun{"HangUpOfTheServeMode", "serve", SIGHUP}),
                         [](const testing::TestParamInfo<TerminalRun>& info) {
                             return std::string(info.param.name);
                         });

// A shell without job control starts a background job with SIGINT ignored; the demo takes the
// signal from its first line on, not only once it has started something to clean up.
TEST_F(Demo, ABackgroundJobStopsOnASigintThatComesAsItStarts) {
    start({"serve"}, true);
    ASSERT_TRUE(within(hangBound, [&] {
        return !readFile(files.path() / "out").empty() || !demo->running();
    })) << output();
    ::kill(-demo->pid(), SIGINT);
    const std::optional<int> status = demo->waitForExit(hangBound);
    ASSERT_TRUE(status) << "the demo took no notice of the signal\n" << output();
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGINT) << "wait status " << *status;
    expectNothingLeft(true);
}

// Ctrl-C on the serve mode after programs have signed through it: the demo ends by SIGINT with
// everything it started, and prints no failure. Each row runs several rounds, since whether a thread
// of the demo could see the road end under the Ctrl-C before the cleanup ran depends on which of its
// threads runs first.
struct ServeInterruption {
    const char* name;
    bool sigintIgnored;   // started as a shell without job control starts a background job
    bool othersEndFirst;  // the demo stopped until every other process of its group has taken the
                          // Ctrl-C and ended, so that it finds them gone before it takes its own
    friend void PrintTo(const ServeInterruption& i, std::ostream* os) { *os << i.name; }
};

class DemoServeInterrupted : public Demo, public testing::WithParamInterface<ServeInterruption> {
protected:
    std::string stateOfDemo() const {
        const std::optional<ProcessStatus> status = statusOf(procOf(demo->pid()));
        return status ? status->state : std::string();
    }

    std::vector<std::string> othersOfTheDemosGroup() const {
        return processesWhere([&](const std::filesystem::path& process, const ProcessStatus& status) {
            return status.group == demo->pid() && process != procOf(demo->pid());
        });
    }
};

TEST_P(DemoServeInterrupted, EndsBySigintWithoutFailure) {
    constexpr int rounds = 8;
    constexpr int signatures = 3;
    for (int round = 1; round <= rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        start({"serve"}, GetParam().sigintIgnored);
        ASSERT_TRUE(serving()) << output();
        const std::string sign = commandWith(instructionsIn(readFile(files.path() / "out")).commands,
                                             " --sign -m SHA256-RSA-PKCS ");
        ASSERT_FALSE(sign.empty()) << output();
        for (int n = 0; n < signatures; ++n) {
            const CommandRun signature = runCommand(sign, "sign");
            ASSERT_TRUE(signature.succeeded) << sign << "\n" << signature.said;
        }

        if (GetParam().othersEndFirst) {
            demo->signal(SIGSTOP);
            ASSERT_TRUE(within(hangBound, [&] { return stateOfDemo() == "T"; })) << stateOfDemo();
            ::kill(-demo->pid(), SIGINT);
            EXPECT_TRUE(within(hangBound, [&] { return othersOfTheDemosGroup().empty(); }))
                << testing::PrintToString(othersOfTheDemosGroup());
            demo->signal(SIGCONT);
        } else {
            ::kill(-demo->pid(), SIGINT);
        }
        const std::optional<int> status = demo->waitForExit(hangBound);
        ASSERT_TRUE(status) << output();
        EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGINT) << "wait status " << *status;
        EXPECT_EQ(std::string::npos, output().find("FAILED")) << output();
        expectNothingLeft(true);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Ways, DemoServeInterrupted,
    testing::Values(ServeInterruption{"CtrlC", false, false},
                    ServeInterruption{"CtrlCThatEndsTheRestOfTheGroupFirst", false, true},
                    ServeInterruption{"CtrlCOnABackgroundJob", true, false}),
    [](const testing::TestParamInfo<ServeInterruption>& info) { return std::string(info.param.name); });

}  // namespace
