// A stop signal ends the scripts a user runs by that signal, whenever it comes, with no temporary
// folder left: also when the program that a script runs in the foreground takes no notice of it and
// then ends normally, which a short-lived program does when the signal comes as it ends. SIGHUP
// comes when the script's terminal hangs up. Each script runs as a copy in a temporary tree of its
// own, in a process group of its own as a shell's job is, and a stand-in that ignores the signal
// holds it at one of its steps until the test lets it go.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <map>
#include <string>
#include <system_error>
#include <tuple>
#include <vector>

#include "ScriptTree.h"
#include "testing/corvant/ChildProcess.h"
#include "testing/corvant/ServerProcess.h"
#include "testing/corvant/processesWhere.h"
#include "testing/support/within.h"

namespace {

using scripttest::hangBound;
using scripttest::ScriptTree;
using testsupport::readFile;
using testsupport::within;

// A script held at one of its steps.
struct Step {
    const char* name;
    const char* script;
    // The program it runs at the step, in its place in the tree; in bin/ when found on PATH.
    std::string holder;
    // The stand-ins that come after the step; a second run of the holder comes after it too.
    std::vector<std::string> after;
    std::vector<std::string> standIns;    // every program it runs but the holder
    std::vector<std::string> folders;     // made in the tree
    std::vector<std::string> otherFiles;  // of scripts/, which the script reads
    // Programs of the system, found on PATH, that take no notice of the signal here, as a program
    // that ends just as the signal comes takes none: a pipeline of the holder and one of them ends
    // normally.
    std::vector<std::string> heedless;
    friend void PrintTo(const Step& s, std::ostream* os) { *os << s.name; }
};

// A FIFO that a holder reads from until the test writes on it. The test keeps it open for reading
// and writing, so that the holder's open never waits and its read waits for the test's line.
class Release {
public:
    explicit Release(const std::filesystem::path& fifo) {
        if (::mkfifo(fifo.c_str(), 0600) != 0)
            throw std::system_error(errno, std::generic_category(), "mkfifo");
        fd = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0) throw std::system_error(errno, std::generic_category(), "open " + fifo.string());
    }
    ~Release() { ::close(fd); }
    Release(const Release&) = delete;
    Release& operator=(const Release&) = delete;

    void letGo() const { ASSERT_EQ(1, ::write(fd, "\n", 1)); }

private:
    int fd;
};

// Kills what is left of the process group when the test ends, however it ends: a holder that was
// never let go would otherwise wait for good.
class GroupKiller {
public:
    explicit GroupKiller(pid_t group) : group(group) {}
    ~GroupKiller() { ::kill(-group, SIGKILL); }
    GroupKiller(const GroupKiller&) = delete;
    GroupKiller& operator=(const GroupKiller&) = delete;

private:
    pid_t group;
};

class ScriptInterrupted : public testing::TestWithParam<std::tuple<Step, int>> {};

TEST_P(ScriptInterrupted, EndsByTheSignalOnceTheProgramItRunsHasEnded) {
    const Step& step = std::get<0>(GetParam());
    const int number = std::get<1>(GetParam());
    const ScriptTree tree(step.script, step.otherFiles);
    for (const std::string& folder : step.folders) std::filesystem::create_directories(tree.root() / folder);
    for (const std::string& standIn : step.standIns) tree.standIn(standIn);
    for (const std::string& program : step.heedless)
        tree.program("bin/" + program, "trap '' INT TERM\nexec /bin/" + program + " \"$@\"\n");
    const std::filesystem::path marks = tree.root() / "marks";
    std::filesystem::create_directory(marks);
    const std::string fifo = (tree.root() / "release").string();
    const Release release(fifo);
    // Held at its first run only: another run, which comes after the step, only leaves a mark.
    const std::string held = (marks / "held").string();
    const std::string again = (marks / "again").string();
    tree.program(step.holder, "trap '' INT TERM HUP\nif mkdir '" + held +
                                  "' 2>/dev/null; then read line < '" + fifo + "'; else : > '" + again +
                                  "'; fi\n");

    testsupport::ChildProcess script(tree.script(), {}, tree.environment(), tree.root() / "out",
                                     tree.root() / "err");
    const GroupKiller leftovers(script.pid());
    const auto said = [&] {
        return "standard output:\n" + readFile(tree.root() / "out") + "standard error:\n" +
               readFile(tree.root() / "err");
    };
    ASSERT_TRUE(within(hangBound, [&] { return std::filesystem::exists(held) || !script.running(); }))
        << said();
    ASSERT_TRUE(script.running()) << said();
    ::kill(-script.pid(), number);
    release.letGo();
    const std::optional<int> status = script.waitForExit(hangBound);
    ASSERT_TRUE(status) << "the script did not end\n" << said();
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == number) << "wait status " << *status << "\n"
                                                                     << said();
    EXPECT_FALSE(std::filesystem::exists(again)) << step.holder << " ran again";
    for (const std::string& standIn : step.after) EXPECT_FALSE(tree.callOf(standIn)) << standIn << " ran";
    const auto ofTheScript = [&] {
        return testsupport::processesWhere(
            [&](const std::filesystem::path&, const testsupport::ProcessStatus& p) {
                return p.group == script.pid();
            });
    };
    EXPECT_TRUE(within(hangBound, [&] { return ofTheScript().empty(); }))
        << testing::PrintToString(ofTheScript());
    EXPECT_TRUE(std::filesystem::is_empty(tree.temporary()))
        << std::filesystem::directory_iterator(tree.temporary())->path() << " was left";
}

const std::vector<Step> steps{
    // The check of the packages that every other script runs first; the interruptions that bash lost
    // came as its programs ended.
    {"InstallPackagesWhileItChecks",
     "install-packages.sh",
     "bin/dpkg-query",
     {"apt-get", "sudo"},
     {"bin/apt-get", "bin/sudo"},
     {},
     {"packages.txt"},
     {"grep"}},
    {"RunWhileItInstalls",
     "run.sh",
     "scripts/install-packages.sh",
     {"build.sh", "signature-road-demo"},
     {"scripts/build.sh", "build/testing/demo/signature-road-demo"},
     {},
     {},
     {}},
    // The step before the script hands its process over to the demo, which stops on its own.
    {"RunWhileItBuilds",
     "run.sh",
     "scripts/build.sh",
     {"signature-road-demo"},
     {"scripts/install-packages.sh", "build/testing/demo/signature-road-demo"},
     {},
     {},
     {}},
    {"BuildWhileItConfigures", "build.sh", "bin/cmake", {}, {}, {}, {}, {}},
    {"TestWhileItTests",
     "test.sh",
     "bin/ctest",
     {"fuzz.sh"},
     {"scripts/install-packages.sh", "scripts/build.sh", "scripts/fuzz.sh"},
     {"build"},
     {},
     {}},
    {"FuzzWhileItBuilds",
     "fuzz.sh",
     "bin/cmake",
     {"target"},
     {"build/fuzz/target"},
     {"fuzz/corpus/target"},
     {},
     {}},
    // The target runs as a background job, which the script waits for; the script then prints its
    // results with cat.
    {"FuzzWhileItWaitsForATarget",
     "fuzz.sh",
     "build/fuzz/target",
     {"cat"},
     {"bin/cmake", "bin/cat"},
     {"fuzz/corpus/target"},
     {},
     {}},
    // The one script that makes a temporary folder, which goes with it.
    {"MakeCoreFixturesWhileItMakesAKey",
     "make-core-fixtures.sh",
     "bin/openssl",
     {"python3"},
     {"bin/python3"},
     {},
     {},
     {}},
    {"BenchWhileItConfigures",
     "bench",
     "bin/cmake",
     {"stage_bench"},
     {"scripts/install-packages.sh", "build-bench/bench/stage_bench"},
     {},
     {},
     {}},
};

std::string stepAndSignal(const testing::TestParamInfo<std::tuple<Step, int>>& info) {
    static const std::map<int, std::string> by{
        {SIGINT, "BySigint"}, {SIGTERM, "BySigterm"}, {SIGHUP, "BySighup"}};
    return std::get<0>(info.param).name + by.at(std::get<1>(info.param));
}

INSTANTIATE_TEST_SUITE_P(Steps, ScriptInterrupted,
                         testing::Combine(testing::ValuesIn(steps), testing::Values(SIGINT, SIGTERM, SIGHUP)),
                         stepAndSignal);

}  // namespace
