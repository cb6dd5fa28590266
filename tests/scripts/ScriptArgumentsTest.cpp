// The arguments of the scripts a user runs, read before anything is installed or built. Each script
// runs as a copy in a temporary tree of its own, where stand-ins take the place of what it runs
// next and write down the words they were run with.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "testing/corvant/ChildProcess.h"
#include "testing/corvant/ServerProcess.h"
#include "testing/support/TemporaryDirectory.h"

namespace {

using namespace std::chrono_literals;
using testsupport::readFile;

constexpr auto hangBound = 30s;

// Arguments given to a script, and what it does with them.
struct ArgumentCase {
    const char* name;
    std::vector<std::string> arguments;
    int status;  // 64 when the script refuses them
    // The first words its last program runs with; none when it stops after its usage, which it
    // prints on standard output when asked for it (status 0), else on standard error.
    std::vector<std::string> ran;
    friend void PrintTo(const ArgumentCase& c, std::ostream* os) { *os << c.name; }
};

// A temporary tree T with a copy of scripts/<script> in T/scripts. A stand-in is a program that
// writes the words it was run with, one a line, to T/calls/<its file name>.
class ScriptTree {
public:
    explicit ScriptTree(const std::string& script) : name(script) {
        std::filesystem::create_directories(root() / "scripts");
        std::filesystem::create_directory(root() / "calls");
        std::filesystem::copy_file(std::filesystem::path(SCRIPTS) / name, root() / "scripts" / name);
    }

    const std::filesystem::path& root() const { return directory.path(); }

    // A stand-in at T/<relative>, which also prints `output`.
    void standIn(const std::filesystem::path& relative, const std::string& output = "") const {
        const std::filesystem::path program = root() / relative;
        std::filesystem::create_directories(program.parent_path());
        std::ofstream(program) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '"
                               << (root() / "calls" / relative.filename()).string() << "'\nprintf '" << output
                               << "'\n";
        std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    }

    // The words the stand-in of this file name was run with; nothing when it did not run.
    std::optional<std::vector<std::string>> callOf(const std::string& standIn) const {
        const std::filesystem::path call = root() / "calls" / standIn;
        if (!std::filesystem::exists(call)) return std::nullopt;
        std::vector<std::string> words;
        std::istringstream lines(readFile(call));
        for (std::string line; std::getline(lines, line);) words.push_back(line);
        return words;
    }

    // Runs the case's arguments through the script, with the environment's variables changed by
    // `environment`, and checks what it did: the stand-in `last` ran with the case's first words
    // after every stand-in of `before` ran, or none of them ran and the usage was printed.
    void expect(const ArgumentCase& c, const std::vector<std::string>& environment,
                const std::vector<std::string>& before, const std::string& last) const {
        std::optional<int> status;
        {
            testsupport::ChildProcess script(root() / "scripts" / name, c.arguments, environment,
                                             root() / "out", root() / "err");
            status = script.waitForExit(hangBound);
        }
        const std::string out = readFile(root() / "out");
        const std::string err = readFile(root() / "err");
        const std::string said = "standard output:\n" + out + "standard error:\n" + err;
        ASSERT_TRUE(status) << "the script did not end";
        ASSERT_TRUE(WIFEXITED(*status)) << "wait status " << *status;
        EXPECT_EQ(c.status, WEXITSTATUS(*status)) << said;

        const std::optional<std::vector<std::string>> ran = callOf(last);
        if (!c.ran.empty()) {
            for (const std::string& standIn : before)
                EXPECT_TRUE(callOf(standIn)) << standIn << " did not run";
            ASSERT_TRUE(ran) << last << " did not run\n" << said;
            ASSERT_LE(c.ran.size(), ran->size()) << testing::PrintToString(*ran);
            EXPECT_EQ(c.ran, std::vector<std::string>(ran->begin(), ran->begin() + c.ran.size()));
            return;
        }
        for (const std::string& standIn : before) EXPECT_FALSE(callOf(standIn)) << standIn << " ran";
        EXPECT_FALSE(ran) << last << " ran";
        const std::string usage = "usage: scripts/" + name + " ";
        if (c.status == 0) {
            EXPECT_EQ(0u, out.find(usage)) << said;
            EXPECT_EQ("", err);
        } else {
            EXPECT_EQ(0u, err.find("scripts/" + name + ": ")) << said;
            EXPECT_NE(std::string::npos, err.find("\n" + usage)) << said;
            EXPECT_EQ("", out);
        }
    }

private:
    testsupport::TemporaryDirectory directory;
    std::string name;
};

std::string caseName(const testing::TestParamInfo<ArgumentCase>& info) { return info.param.name; }

// scripts/run.sh: the demo runs with the mode and the text, after the packages are installed and
// it is built.
class RunScript : public testing::TestWithParam<ArgumentCase> {};

TEST_P(RunScript, ReadsItsArgumentsBeforeItInstallsOrBuilds) {
    const ScriptTree tree("run.sh");
    for (const char* standIn :
         {"scripts/install-packages.sh", "scripts/build.sh", "build/testing/demo/signature-road-demo"})
        tree.standIn(standIn);
    tree.expect(GetParam(), {"BUILD_DIR=" + (tree.root() / "build").string()},
                {"install-packages.sh", "build.sh"}, "signature-road-demo");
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
    const char* const path = std::getenv("PATH");
    tree.expect(GetParam(),
                {"FUZZ_BUILD_DIR=" + (tree.root() / "build").string(),
                 "PATH=" + (tree.root() / "bin").string() + ":" + (path ? path : "")},
                {"cmake"}, "target");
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

}  // namespace
