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

// Threads of the program still make files in its directory while the cleanup removes it: the
// directory must be gone all the same once the program has ended.
TEST(InterruptCleanup, ADirectoryThatThreadsKeepFillingIsGoneOnceTheProgramHasEnded) {
    const testsupport::TemporaryDirectory files;
    for (const int number : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(number));
        const auto printed = files.path() / "out";
        ChildProcess program(FILLING_DIRECTORY, {}, {"TMPDIR=" + files.path().string()}, printed,
                             files.path() / "err");
        ASSERT_TRUE(within(hangBound, [&] { return readFile(printed).find('\n') != std::string::npos; }))
            << readFile(files.path() / "err");
        const std::string line = readFile(printed);
        const std::filesystem::path directory = line.substr(0, line.find('\n'));
        ASSERT_TRUE(std::filesystem::is_directory(directory)) << directory;

        program.signal(number);
        const auto status = program.waitForExit(hangBound);
        ASSERT_TRUE(status) << "the program did not end";
        EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == number) << "wait status " << *status;
        EXPECT_TRUE(within(hangBound, [&] { return !std::filesystem::exists(directory); })) << directory;
    }
}

// A program run under nohup, with SIGHUP ignored, outlives its terminal's hang-up: SIGHUP stays
// ignored, and a later SIGTERM ends it with its directory.
TEST(InterruptCleanup, LeavesAnIgnoredHangUpIgnored) {
    const testsupport::TemporaryDirectory files;
    const auto printed = files.path() / "out";
    ChildProcess program("/bin/sh", {"-c", "trap '' HUP; exec \"$0\"", FILLING_DIRECTORY},
                         {"TMPDIR=" + files.path().string()}, printed, files.path() / "err");
    ASSERT_TRUE(within(hangBound, [&] { return readFile(printed).find('\n') != std::string::npos; }))
        << readFile(files.path() / "err");
    const std::string line = readFile(printed);
    const std::filesystem::path directory = line.substr(0, line.find('\n'));

    program.signal(SIGHUP);
    program.signal(SIGTERM);
    const auto status = program.waitForExit(hangBound);
    ASSERT_TRUE(status) << "the program did not end";
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGTERM) << "wait status " << *status;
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
            const auto status = program.waitForExit(hangBound);
            ASSERT_TRUE(status) << "the fuzz target did not end";
            EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == number) << "wait status " << *status;
            EXPECT_TRUE(within(hangBound, [&] { return std::filesystem::is_empty(temporary); }))
                << std::filesystem::directory_iterator(temporary)->path();
        }
    }
}

}  // namespace
