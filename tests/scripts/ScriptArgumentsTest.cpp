// The arguments of the scripts a user runs, and of the companion, read before anything is installed,
// built, written or sent. Each script runs as a copy in a temporary tree of its own, where stand-ins
// take the place of what it runs next and write down the words they were run with.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ScriptTree.h"
#include "testing/corvant/ChildProcess.h"
#include "testing/corvant/ServerProcess.h"

namespace {

using scripttest::hangBound;
using scripttest::ScriptTree;
using testsupport::readFile;

// Arguments given to a script, and what it does with them.
struct ArgumentCase {
    const char* name;
    std::vector<std::string> arguments;
    int status;  // 64 when the script refuses them
    // Words that its last program runs with, one after the other (a stand-in run more than once
    // records the words of each run after those of the one before); none when it stops after its
    // usage, which it prints on standard output when asked for it (status 0), else on standard error.
    std::vector<std::string> ran;
    friend void PrintTo(const ArgumentCase& c, std::ostream* os) { *os << c.name; }
};

// What a program said and how it ended.
struct Answer {
    std::optional<int> status;  // the wait status; none when it did not end
    std::string out;
    std::string err;
    std::string said() const { return "standard output:\n" + out + "standard error:\n" + err; }
};

// Runs the program in the tree with the arguments, its output in T/out and T/err.
Answer run(const ScriptTree& tree, const std::filesystem::path& program,
           const std::vector<std::string>& arguments) {
    Answer answer;
    {
        testsupport::ChildProcess process(program, arguments, tree.environment(), tree.root() / "out",
                                          tree.root() / "err");
        answer.status = process.waitForExit(hangBound);
    }
    answer.out = readFile(tree.root() / "out");
    answer.err = readFile(tree.root() / "err");
    return answer;
}

// The program ended with the status.
void expectEnded(int status, const Answer& answer) {
    ASSERT_TRUE(answer.status) << "the program did not end";
    ASSERT_TRUE(WIFEXITED(*answer.status)) << "wait status " << *answer.status;
    EXPECT_EQ(status, WEXITSTATUS(*answer.status)) << answer.said();
}

// The program `name`, which ended with `status`, printed its usage and nothing else but the reason
// of a refusal: asked for the usage (0), on standard output; refusing its arguments (64), on standard
// error after a line "<name>: <why>".
void expectUsage(const std::string& name, int status, const Answer& answer) {
    const std::string usage = "usage: " + name;
    if (status == 0) {
        EXPECT_EQ(0u, answer.out.find(usage)) << answer.said();
        EXPECT_EQ("", answer.err);
    } else {
        EXPECT_EQ(0u, answer.err.find(name + ": ")) << answer.said();
        EXPECT_NE(std::string::npos, answer.err.find("\n" + usage)) << answer.said();
        EXPECT_EQ("", answer.out);
    }
}

// Runs the case's arguments through the tree's script and checks what it did: the stand-in `last`
// ran with the case's words after every stand-in of `before` ran, or none of them ran and the usage
// was printed.
void expect(const ScriptTree& tree, const ArgumentCase& c, const std::vector<std::string>& before,
            const std::string& last) {
    const Answer answer = run(tree, tree.script(), c.arguments);
    expectEnded(c.status, answer);
    if (testing::Test::HasFatalFailure()) return;

    const std::optional<std::vector<std::string>> ran = tree.callOf(last);
    if (!c.ran.empty()) {
        for (const std::string& standIn : before)
            EXPECT_TRUE(tree.callOf(standIn)) << standIn << " did not run";
        ASSERT_TRUE(ran) << last << " did not run\n" << answer.said();
        EXPECT_NE(ran->end(), std::search(ran->begin(), ran->end(), c.ran.begin(), c.ran.end()))
            << testing::PrintToString(c.ran) << " not in " << testing::PrintToString(*ran);
        return;
    }
    for (const std::string& standIn : before) EXPECT_FALSE(tree.callOf(standIn)) << standIn << " ran";
    EXPECT_FALSE(ran) << last << " ran";
    expectUsage("scripts/" + tree.name(), c.status, answer);
}

std::string caseName(const testing::TestParamInfo<ArgumentCase>& info) { return info.param.name; }

// scripts/run.sh: the demo runs with the mode and the text, after the packages are installed and
// it is built.
class RunScript : public testing::TestWithParam<ArgumentCase> {};

TEST_P(RunScript, ReadsItsArgumentsBeforeItInstallsOrBuilds) {
    const ScriptTree tree("run.sh");
    for (const char* standIn :
         {"scripts/install-packages.sh", "scripts/build.sh", "build/testing/demo/signature-road-demo"})
        tree.standIn(standIn);
    expect(tree, GetParam(), {"install-packages.sh", "build.sh"}, "signature-road-demo");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RunScript,
    testing::Values(
        ArgumentCase{"Nothing", {}, 0, {"walk", ""}},
        ArgumentCase{"Words", {"sign", "this"}, 0, {"walk", "sign this"}},
        ArgumentCase{"Serve", {"--serve"}, 0, {"serve", ""}},
        ArgumentCase{"ServeAfterTheText", {"hello", "--serve"}, 0, {"serve", "hello"}},
        ArgumentCase{"ServeWithinTheText", {"a", "--serve", "b"}, 0, {"serve", "a b"}},
        ArgumentCase{"DashesAfterTheSeparator", {"--", "--serve", "-x"}, 0, {"walk", "--serve -x"}},
        ArgumentCase{"ServeBeforeTheSeparator", {"--serve", "--", "--help"}, 0, {"serve", "--help"}},
        ArgumentCase{"LoneDash", {"-"}, 0, {"walk", "-"}}, ArgumentCase{"Help", {"--help"}, 0, {}},
        ArgumentCase{"ShortHelp", {"-h"}, 0, {}},
        ArgumentCase{"HelpAfterTheText", {"hello", "--help"}, 0, {}},
        ArgumentCase{"UnknownOption", {"--bogus"}, 64, {}},
        ArgumentCase{"UnknownShortOptionBeforeTheText", {"-x", "hello"}, 64, {}},
        ArgumentCase{"ServeWithAValue", {"--serve=yes"}, 64, {}}),
    caseName);

// scripts/fuzz.sh on a tree that $FUZZ_BUILD_DIR names: each fuzz target runs for the seconds,
// after cmake built them.
class FuzzScript : public testing::TestWithParam<ArgumentCase> {};

TEST_P(FuzzScript, ReadsItsArgumentsBeforeItBuilds) {
    const ScriptTree tree("fuzz.sh");
    tree.standIn("bin/cmake");
    // With the lines of libFuzzer's report that the script reads.
    tree.standIn("build/fuzz/target",
                 "#2 DONE cov: 1 ft: 1 corp: 1/1b exec/s: 0 rss: 1Mb\\n"
                 "stat::number_of_executed_units: 2\\nstat::average_exec_per_sec: 0\\n");
    std::filesystem::create_directories(tree.root() / "fuzz" / "corpus" / "target");
    expect(tree, GetParam(), {"cmake"}, "target");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FuzzScript,
    testing::Values(ArgumentCase{"Nothing", {}, 0, {"-max_total_time=30"}},
                    ArgumentCase{"Seconds", {"5"}, 0, {"-max_total_time=5"}},
                    ArgumentCase{"Help", {"--help"}, 0, {}}, ArgumentCase{"ShortHelp", {"-h"}, 0, {}},
                    ArgumentCase{"Zero", {"0"}, 64, {}}, ArgumentCase{"Negative", {"-5"}, 64, {}},
                    ArgumentCase{"Word", {"ten"}, 64, {}}, ArgumentCase{"Fraction", {"1.5"}, 64, {}},
                    ArgumentCase{"TwoNumbers", {"5", "6"}, 64, {}},
                    ArgumentCase{"UnknownOption", {"--bogus"}, 64, {}}),
    caseName);

// scripts/test.sh takes no arguments: the stages run one after the other, the fuzz targets for 30
// seconds.
class TestScript : public testing::TestWithParam<ArgumentCase> {};

TEST_P(TestScript, ReadsItsArgumentsBeforeItInstallsOrBuilds) {
    const ScriptTree tree("test.sh");
    for (const char* standIn :
         {"scripts/install-packages.sh", "scripts/build.sh", "scripts/fuzz.sh", "bin/ctest"})
        tree.standIn(standIn);
    expect(tree, GetParam(), {"install-packages.sh", "build.sh", "ctest"}, "fuzz.sh");
}

INSTANTIATE_TEST_SUITE_P(Cases, TestScript,
                         testing::Values(ArgumentCase{"Nothing", {}, 0, {"30"}},
                                         ArgumentCase{"Help", {"--help"}, 0, {}},
                                         ArgumentCase{"ShortHelp", {"-h"}, 0, {}},
                                         ArgumentCase{"UnknownOption", {"--bogus"}, 64, {}},
                                         ArgumentCase{"Word", {"asan"}, 64, {}},
                                         ArgumentCase{"LoneDash", {"-"}, 64, {}}),
                         caseName);

// Google Benchmark's JSON output of a program that ran one benchmark.
const std::string benchmarkResult = R"({"benchmarks": [{"name": "stage"}]})";

// scripts/bench takes no arguments: each benchmark program runs with JSON output, after the
// packages are installed and cmake built them.
class BenchScript : public testing::TestWithParam<ArgumentCase> {};

TEST_P(BenchScript, ReadsItsArgumentsBeforeItInstallsOrBuilds) {
    const ScriptTree tree("bench", {"bench-table.py"});
    for (const char* standIn : {"scripts/install-packages.sh", "bin/cmake"}) tree.standIn(standIn);
    // It leaves its result where it is told to.
    tree.standIn("build-bench/bench/stage_bench", "",
                 "for word; do case $word in --benchmark_out=*) echo '" + benchmarkResult +
                     "' > \"${word#--benchmark_out=}\";; esac; done\n");
    expect(tree, GetParam(), {"install-packages.sh", "cmake"}, "stage_bench");
}

INSTANTIATE_TEST_SUITE_P(Cases, BenchScript,
                         testing::Values(ArgumentCase{"Nothing", {}, 0, {"--benchmark_out_format=json"}},
                                         ArgumentCase{"Help", {"--help"}, 0, {}},
                                         ArgumentCase{"ShortHelp", {"-h"}, 0, {}},
                                         ArgumentCase{"UnknownOption", {"--bogus"}, 64, {}},
                                         ArgumentCase{"Word", {"ServerBench"}, 64, {}}),
                         caseName);

// A run where no benchmark program left a result fails with the table's line, and names the
// programs that failed all the same.
TEST(BenchScript, NamesTheProgramsThatFailedWhenNoneLeftAResult) {
    const ScriptTree tree("bench", {"bench-table.py"});
    for (const char* standIn : {"scripts/install-packages.sh", "bin/cmake"}) tree.standIn(standIn);
    tree.standIn("build-bench/bench/stage_bench", "", "exit 1\n");

    const Answer answer = run(tree, tree.script(), {});
    expectEnded(1, answer);
    EXPECT_NE(std::string::npos, answer.err.find("scripts/bench-table.py: no benchmark results in "))
        << answer.said();
    EXPECT_NE(std::string::npos, answer.err.find("Benchmark programs that failed: stage_bench\n"))
        << answer.said();
}

// scripts/bench-table.py on a folder of results: the table when a file of the folder holds a
// benchmark, else one line on standard error that says why there is none, and status 1.
struct TableCase {
    const char* name;
    bool folderExists;
    std::map<std::string, std::string> files;  // the folder's, with their contents
    std::string refusal;                       // followed by the folder; empty when the table comes
    friend void PrintTo(const TableCase& c, std::ostream* os) { *os << c.name; }
};

class BenchTable : public testing::TestWithParam<TableCase> {};

TEST_P(BenchTable, PrintsATableOnlyOfAFolderWithResults) {
    const TableCase& c = GetParam();
    const ScriptTree tree("bench-table.py");
    const std::filesystem::path folder = tree.root() / "results";
    if (c.folderExists) std::filesystem::create_directory(folder);
    for (const auto& [name, contents] : c.files) std::ofstream(folder / name) << contents;

    const Answer answer = run(tree, tree.script(), {folder.string()});
    if (c.refusal.empty()) {
        expectEnded(0, answer);
        EXPECT_EQ(0u, answer.out.find("stage ")) << answer.said();
        EXPECT_EQ("", answer.err);
        return;
    }
    expectEnded(1, answer);
    EXPECT_EQ("scripts/bench-table.py: " + c.refusal + folder.string() + "\n", answer.err);
    EXPECT_EQ("", answer.out);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BenchTable,
    testing::Values(TableCase{"MissingFolder", false, {}, "no folder "},
                    TableCase{"EmptyFolder", true, {}, "no benchmark results in "},
                    TableCase{"NoBenchmarkRan",
                              true,
                              {{"stage_bench.json", R"({"benchmarks": []})"}},
                              "no benchmark results in "},
                    TableCase{"CutShort",
                              true,
                              {{"stage_bench.json", R"({"benchmarks": [)"}},
                              "no benchmark results in "},
                    TableCase{"ResultsUnderAnotherName",
                              true,
                              {{"stage_bench.txt", benchmarkResult}},
                              "no benchmark results in "},
                    TableCase{"OneResult", true, {{"stage_bench.json", benchmarkResult}}, ""}),
    [](const testing::TestParamInfo<TableCase>& info) { return std::string(info.param.name); });

// scripts/build.sh: cmake configures the tree with the cache entries given after its own, then
// builds it.
class BuildScript : public testing::TestWithParam<ArgumentCase> {};

TEST_P(BuildScript, PassesCacheEntriesToTheConfigureStepAndRefusesOtherOptions) {
    const ScriptTree tree("build.sh");
    tree.standIn("bin/cmake");
    expect(tree, GetParam(), {}, "cmake");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BuildScript,
    testing::Values(
        ArgumentCase{"Nothing", {}, 0, {"-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG", "--build"}},
        ArgumentCase{"CacheEntries",
                     {"-DQUILLORA_SANITIZER=address", "-DQUILLORA_BUILD_BENCH=OFF"},
                     0,
                     {"-DQUILLORA_SANITIZER=address", "-DQUILLORA_BUILD_BENCH=OFF", "--build"}},
        ArgumentCase{"CacheEntryInTwoWords",
                     {"-D", "QUILLORA_SANITIZER=thread"},
                     0,
                     {"-D", "QUILLORA_SANITIZER=thread", "--build"}},
        ArgumentCase{"Help", {"--help"}, 0, {}}, ArgumentCase{"ShortHelp", {"-h"}, 0, {}},
        ArgumentCase{"HelpAfterACacheEntry", {"-DX=1", "--help"}, 0, {}},
        ArgumentCase{"UnknownOption", {"--fresh"}, 64, {}},
        ArgumentCase{"OtherCmakeOptionAfterACacheEntry", {"-DX=1", "-GNinja"}, 64, {}}),
    caseName);

// A value that companion serve cannot take, refused with the reason and the usage, before it looks
// for a server.
struct RefusedValueCase {
    const char* name;
    std::vector<std::string> arguments;
    std::string reason;
    friend void PrintTo(const RefusedValueCase& c, std::ostream* os) { *os << c.name; }
};

class CompanionServe : public testing::TestWithParam<RefusedValueCase> {};

TEST_P(CompanionServe, RefusesAValueItCannotTake) {
    const RefusedValueCase& c = GetParam();
    const ScriptTree tree("");
    std::vector<std::string> arguments{"serve", "--auth", "STT token"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    const Answer answer = run(tree, COMPANION, arguments);
    expectEnded(64, answer);
    expectUsage("companion", 64, answer);
    EXPECT_EQ(0u, answer.err.find("companion: " + c.reason + "\n")) << answer.said();
}

std::string secondsRefusal(const std::string& value) {
    return "--max-seconds takes a whole number of seconds, not \"" + value + "\"";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CompanionServe,
    testing::Values(RefusedValueCase{"Word", {"--max-seconds", "abc"}, secondsRefusal("abc")},
                    RefusedValueCase{"NumberAndWord", {"--max-seconds", "5x"}, secondsRefusal("5x")},
                    RefusedValueCase{"Empty", {"--max-seconds", ""}, secondsRefusal("")},
                    RefusedValueCase{"Negative", {"--max-seconds", "-1"}, secondsRefusal("-1")},
                    RefusedValueCase{"Fraction", {"--max-seconds", "1.5"}, secondsRefusal("1.5")},
                    RefusedValueCase{"Blank", {"--max-seconds", " 5"}, secondsRefusal(" 5")},
                    RefusedValueCase{"MoreThanTheClockHolds",
                                     {"--max-seconds", "4294967296"},
                                     secondsRefusal("4294967296")},
                    RefusedValueCase{"UnknownPolicy", {"--policy", "maybe"}, "unknown policy maybe"}),
    [](const testing::TestParamInfo<RefusedValueCase>& info) { return std::string(info.param.name); });

// Every runnable file of scripts/, as the folder holds them when the test runs ("scripts/<name>"),
// and the companion ("companion").
std::vector<std::string> runnablePrograms() {
    std::vector<std::string> programs;
    for (const std::string& name : scripttest::filesOfScripts()) {
        const auto permissions = std::filesystem::status(std::filesystem::path(SCRIPTS) / name).permissions();
        if ((permissions & std::filesystem::perms::owner_exec) != std::filesystem::perms::none)
            programs.push_back("scripts/" + name);
    }
    programs.push_back("companion");
    return programs;
}

// Every folder and file of the tree, with the contents of each file, but for the stand-ins' records
// and the output of a run.
std::map<std::filesystem::path, std::string> contentsOf(const ScriptTree& tree) {
    std::map<std::filesystem::path, std::string> contents;
    for (auto entry = std::filesystem::recursive_directory_iterator(tree.root());
         entry != std::filesystem::recursive_directory_iterator(); ++entry) {
        const std::filesystem::path relative = entry->path().lexically_relative(tree.root());
        if (relative == "calls" || relative == "out" || relative == "err") {
            entry.disable_recursion_pending();
            continue;
        }
        contents[relative] = entry->is_regular_file() ? readFile(entry->path()) : std::string("folder");
    }
    return contents;
}

// The paths that one of the two lists has and the other has not, or with other contents.
std::vector<std::string> changes(const std::map<std::filesystem::path, std::string>& before,
                                 const std::map<std::filesystem::path, std::string>& after) {
    std::vector<std::string> changed;
    for (const auto& [path, content] : before) {
        const auto now = after.find(path);
        if (now == after.end())
            changed.push_back("removed " + path.string());
        else if (now->second != content)
            changed.push_back("changed " + path.string());
    }
    for (const auto& [path, content] : after)
        if (before.count(path) == 0) changed.push_back("made " + path.string());
    return changed;
}

// Each program a user runs answers -h and --help with its usage and refuses an unknown option, before
// it installs, builds, writes or sends anything: none of the programs that would do so, which stand
// in on PATH, runs, and no file of the tree changes, its HOME and TMPDIR included. A script runs from
// a tree with a copy of every file of scripts/, the companion as built, with the tree's HOME, where
// it finds no server.
TEST(EveryProgram, AnswersHelpAndRefusesAnUnknownOptionBeforeItActs) {
    const std::vector<std::string> programs = runnablePrograms();
    EXPECT_NE(programs.end(), std::find(programs.begin(), programs.end(), "scripts/run.sh"))
        << testing::PrintToString(programs);
    const std::vector<std::pair<std::string, int>> answers{{"-h", 0}, {"--help", 0}, {"--bogus", 64}};
    for (const std::string& program : programs) {
        for (const auto& [argument, status] : answers) {
            SCOPED_TRACE(program + " " + argument);
            const ScriptTree tree("", scripttest::filesOfScripts());
            for (const char* standIn : {"apt-get", "apt", "dpkg", "dpkg-query", "sudo", "cmake", "ctest",
                                        "make", "openssl", "python3"})
                tree.standIn(std::string("bin/") + standIn);
            const auto before = contentsOf(tree);
            const std::filesystem::path path = program == "companion" ? COMPANION : tree.root() / program;
            const Answer answer = run(tree, path, {argument});
            expectEnded(status, answer);
            expectUsage(program, status, answer);
            EXPECT_TRUE(std::filesystem::is_empty(tree.root() / "calls"))
                << std::filesystem::directory_iterator(tree.root() / "calls")->path().filename() << " ran";
            EXPECT_EQ(std::vector<std::string>{}, changes(before, contentsOf(tree)));
        }
    }
}

}  // namespace
