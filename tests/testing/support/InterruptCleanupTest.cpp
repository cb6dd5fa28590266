#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>

#include "testing/corvant/ChildProcess.h"
#include "testing/corvant/ServerProcess.h"
#include "testing/support/TemporaryDirectory.h"
#include "testing/support/within.h"

#ifndef FUZZ_TARGETS_WITH_A_FOLDER
#define FUZZ_TARGETS_WITH_A_FOLDER ""
#endif

namespace {

using namespace std::chrono_literals;
using testsupport::ChildProcess;
using testsupport::readFile;
using testsupport::within;

constexpr auto hangBound = 30s;

// The directory that FillingDirectory, with its output in files/out, printed; empty when it printed
// none within the bound.
std::filesystem::path printedDirectory(const std::filesystem::path& files) {
    if (!within(hangBound, [&] { return readFile(files / "out").find('\n') != std::string::npos; }))
        return {};
    const std::string line = readFile(files / "out");
    return line.substr(0, line.find('\n'));
}

// The program ends, by the signal.
void expectEndedBy(int number, ChildProcess& program) {
    const auto status = program.waitForExit(hangBound);
    ASSERT_TRUE(status) << "the program did not end";
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == number) << "wait status " << *status;
}

// Threads of the program still make files in its directory while the cleanup removes it: the
// directory must be gone all the same once the program has ended.
TEST(InterruptCleanup, ADirectoryThatThreadsKeepFillingIsGoneOnceTheProgramHasEnded) {
    const testsupport::TemporaryDirectory files;
    for (const int number : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(number));
        ChildProcess program(FILLING_DIRECTORY, {}, {"TMPDIR=" + files.path().string()}, files.path() / "out",
                             files.path() / "err");
        const std::filesystem::path directory = printedDirectory(files.path());
        ASSERT_TRUE(std::filesystem::is_directory(directory)) << directory << readFile(files.path() / "err");

        program.signal(number);
        expectEndedBy(number, program);
        EXPECT_TRUE(within(hangBound, [&] { return !std::filesystem::exists(directory); })) << directory;
    }
}

// A program run under nohup, with SIGHUP ignored, outlives its terminal's hang-up: SIGHUP stays
// ignored, and a later SIGTERM ends it with its directory.
TEST(InterruptCleanup, LeavesAnIgnoredHangUpIgnored) {
    const testsupport::TemporaryDirectory files;
    ChildProcess program("/bin/sh", {"-c", "trap '' HUP; exec \"$0\"", FILLING_DIRECTORY},
                         {"TMPDIR=" + files.path().string()}, files.path() / "out", files.path() / "err");
    const std::filesystem::path directory = printedDirectory(files.path());
    ASSERT_TRUE(std::filesystem::is_directory(directory)) << directory << readFile(files.path() / "err");

    program.signal(SIGHUP);
    program.signal(SIGTERM);
    expectEndedBy(SIGTERM, program);
    EXPECT_TRUE(within(hangBound, [&] { return !std::filesystem::exists(directory); })) << directory;
}

// The fuzz targets that make a folder of their own, which libFuzzer would leave behind: it ends a
// run that a stop signal interrupts without the program's exit handlers. Each runs with a TMPDIR of
// the test's, which holds nothing once the signal has ended it.
TEST(InterruptCleanup, AFuzzTargetsFolderIsGoneOnceAStopSignalHasEndedIt) {
    std::istringstream targets(FUZZ_TARGETS_WITH_A_FOLDER);
    if (targets.str().empty()) GTEST_SKIP() << "the fuzz targets are built in clang's AddressSanitizer tree";
    for (std::string target; std::getline(targets, target, ':');) {
        for (const int number : {SIGINT, SIGTERM, SIGHUP}) {
            SCOPED_TRACE(std::filesystem::path(target).filename().string() + ", " + strsignal(number));
            const testsupport::TemporaryDirectory files;
            const auto temporary = files.path() / "tmp";
            std::filesystem::create_directory(temporary);
            ChildProcess program(target, {}, {"TMPDIR=" + temporary.string()}, files.path() / "out",
                                 files.path() / "err");
            ASSERT_TRUE(within(hangBound,
                               [&] { return !std::filesystem::is_empty(temporary) || !program.running(); }));
            ASSERT_TRUE(program.running()) << readFile(files.path() / "err");

            program.signal(number);
            expectEndedBy(number, program);
            EXPECT_TRUE(within(hangBound, [&] { return std::filesystem::is_empty(temporary); }))
                << std::filesystem::directory_iterator(temporary)->path();
        }
    }
}

}  // namespace
