#include <Poco/Exception.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "Corvant/RunFile.h"
#include "testing/support/TemporaryDirectory.h"

namespace {

// One fsync the program made while a test watched: the file or directory the descriptor names, and
// the run file's text at that moment (nothing while there is no run file).
struct SeenSync {
    std::string path;
    std::optional<std::string> runFileText;

    bool operator==(const SeenSync& other) const {
        return path == other.path && runFileText == other.runFileText;
    }
    friend std::ostream& operator<<(std::ostream& out, const SeenSync& sync) {
        return out << sync.path << " with run file " << sync.runFileText.value_or("(none)");
    }
};

std::optional<std::string> textOf(const std::filesystem::path& file) {
    if (!std::filesystem::exists(file)) return std::nullopt;
    std::ifstream in(file);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// What the program's fsync calls see while a test watches them.
struct SyncWatch {
    std::filesystem::path runFile;
    int failingCall = 0;  // this call, counted from 1, fails with EIO; 0: none fails
    std::vector<SeenSync> seen;
};

std::atomic<SyncWatch*> watch{nullptr};

std::string pathOf(int fd) {
    std::error_code error;
    return std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), error).string();
}

}  // namespace

// Every fsync of this test program comes here: the program's own definition takes the place of the
// C library's, which it calls.
extern "C" int fsync(int fd) {
    if (SyncWatch* watching = watch.load()) {
        watching->seen.push_back({pathOf(fd), textOf(watching->runFile)});
        if (static_cast<int>(watching->seen.size()) == watching->failingCall) {
            errno = EIO;
            return -1;
        }
    }
    static const auto real = reinterpret_cast<int (*)(int)>(::dlsym(RTLD_NEXT, "fsync"));
    return real(fd);
}

namespace {

const std::string stale = "stale\n";
const std::string fresh = RunFile::content("42", 40001, 40002);

struct DurabilityCase {
    const char* name;
    int failingSync;
    bool published;
    std::optional<std::string> runFileAfter;
    friend void PrintTo(const DurabilityCase& c, std::ostream* os) { *os << c.name; }
};

class RunFileDurability : public ::testing::TestWithParam<DurabilityCase> {};

TEST_P(RunFileDurability, TheTextIsOnDiskBeforeItReplacesTheRunFileAndTheRenameAfter) {
    const DurabilityCase& c = GetParam();
    const testsupport::TemporaryDirectory directory;
    const RunFile runFile(directory.path().string());
    std::ofstream(runFile.path()) << stale;

    SyncWatch watching{runFile.path(), c.failingSync, {}};
    watch = &watching;
    bool published = true;
    try {
        runFile.write(fresh);
    } catch (const Poco::FileException&) {
        published = false;
    }
    watch = nullptr;

    EXPECT_EQ(published, c.published);
    EXPECT_EQ(textOf(runFile.path()), c.runFileAfter);
    EXPECT_FALSE(std::filesystem::exists(runFile.temporaryPath()));
    const std::vector<SeenSync> bothSyncs = {{runFile.temporaryPath(), stale},
                                             {directory.path().string(), fresh}};
    const std::vector<SeenSync> expected(bothSyncs.begin(), bothSyncs.begin() + (c.failingSync == 1 ? 1 : 2));
    EXPECT_EQ(watching.seen, expected);
}

INSTANTIATE_TEST_SUITE_P(Syncs, RunFileDurability,
                         ::testing::Values(DurabilityCase{"BothSynced", 0, true, fresh},
                                           // The stale file stays: it was never replaced.
                                           DurabilityCase{"TextNotSynced", 1, false, stale},
                                           // The rename may not survive a crash: the file is taken back.
                                           DurabilityCase{"RenameNotSynced", 2, false, std::nullopt}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
