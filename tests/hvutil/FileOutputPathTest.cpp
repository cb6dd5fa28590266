// The log file's path often runs through a folder that every user may write, /tmp say. What
// another user planted on it beforehand receives no line; the user's own paths keep logging.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/make_shared.hpp>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "hvutil/FileOutput.h"
#include "hvutil/LoggerConfig.h"
#include "testing/support/OtherUserListener.h"
#include "testing/support/OtherUserProcess.h"
#include "testing/support/ScopedWorkingDirectory.h"
#include "testing/support/TemporaryDirectory.h"

using namespace hv::util::log;
using hv::util::string::MultiString;
using hv::util::string::String;
using hv::util::string::Utf8String;
namespace fs = std::filesystem;

namespace {

// A root-owned folder that others may enter, holding "shared", sticky and writable by every user as
// /tmp is, and "own", the user's.
class Folders {
public:
    Folders() {
        fs::permissions(top_.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
        fs::create_directory(shared());
        fs::permissions(shared(), fs::perms::all | fs::perms::sticky_bit);
        fs::create_directory(own());
        fs::permissions(own(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    }
    const fs::path& top() const { return top_.path(); }
    fs::path shared() const { return top() / "shared"; }
    fs::path own() const { return top() / "own"; }

private:
    testsupport::TemporaryDirectory top_;
};

// Runs `work` as the other user; false when it could not become that user or `work` failed.
bool asOtherUser(const std::function<bool()>& work) {
    testsupport::OtherUserProcess other([&](testsupport::OtherUserProcess::Child&) { return work(); });
    return other.finish();
}

bool kernelProtectsHardLinks() {
    std::ifstream setting("/proc/sys/fs/protected_hardlinks");
    int value = 0;
    return setting >> value && value != 0;
}

// The contents of the file at the path; nothing when there is none.
std::optional<std::string> contentsOf(const fs::path& path) {
    if (!fs::exists(fs::symlink_status(path))) return std::nullopt;
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

const std::string kLine = "a line of the module";

}  // namespace

TEST(FileOutput, WritesOnlyAFileOfTheUsersOwnThroughAPathNoOtherUserCanRedirect) {
    if (!testsupport::OtherUserListener::possible()) GTEST_SKIP() << "needs root to plant as another user";
    const struct {
        const char* what;
        // Makes the plant, or the user's own path, in the folders; false when it could not.
        std::function<bool(const Folders&)> make;
        // Where the module is told to log, and where its line must land or what must stay as it is.
        std::function<fs::path(const Folders&)> path;
        std::function<fs::path(const Folders&)> target;
        bool logs;
    } cases[] = {
        {"a file another user made beforehand, for everyone to read and write",
         [](const Folders& at) {
             const fs::path planted = at.shared() / "x.log";
             return asOtherUser([&] {
                 const int file = ::open(planted.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
                 return file >= 0 && ::fchmod(file, 0666) == 0 && ::close(file) == 0;
             });
         },
         [](const Folders& at) { return at.shared() / "x.log"; },
         [](const Folders& at) { return at.shared() / "x.log"; }, false},
        {"a hard link to a file of the user's",
         [](const Folders& at) {
             const fs::path file = at.own() / "kept";
             const fs::path link = at.shared() / "x.log";
             std::ofstream(file) << "the user's own\n";
             fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
             // The kernel lets another user link only to files that user could write; then the user's
             // file is one with two links all the same.
             const auto makeLink = [&] { return ::link(file.c_str(), link.c_str()) == 0; };
             return kernelProtectsHardLinks() ? makeLink() : asOtherUser(makeLink);
         },
         [](const Folders& at) { return at.shared() / "x.log"; },
         [](const Folders& at) { return at.own() / "kept"; }, false},
        {"a link of another user's standing for a folder of the user's",
         [](const Folders& at) {
             const fs::path link = at.shared() / "sub";
             const fs::path folder = at.own();
             return asOtherUser([&] { return ::symlink(folder.c_str(), link.c_str()) == 0; });
         },
         [](const Folders& at) { return at.shared() / "sub" / "x.log"; },
         [](const Folders& at) { return at.own() / "x.log"; }, false},
        {"a folder of another user's",
         [](const Folders& at) {
             const fs::path folder = at.shared() / "theirs";
             return asOtherUser([&] { return ::mkdir(folder.c_str(), 0755) == 0; });
         },
         [](const Folders& at) { return at.shared() / "theirs" / "x.log"; },
         [](const Folders& at) { return at.shared() / "theirs" / "x.log"; }, false},
        {"a folder of the user's that another user moved to the path within a folder every user may "
         "write, not sticky",
         [](const Folders& at) {
             const fs::path open = at.top() / "open";
             fs::create_directory(open);
             fs::permissions(open, fs::perms::all);
             fs::create_directory(open / "kept");
             fs::permissions(open / "kept", fs::perms::owner_all);
             return asOtherUser(
                 [&] { return ::rename((open / "kept").c_str(), (open / "logs").c_str()) == 0; });
         },
         [](const Folders& at) { return at.top() / "open" / "logs" / "x.log"; },
         [](const Folders& at) { return at.top() / "open" / "logs" / "x.log"; }, false},
        {"links of the user's that lead round in a circle",
         [](const Folders& at) { return ::symlink("circle", (at.own() / "circle").c_str()) == 0; },
         [](const Folders& at) { return at.own() / "circle" / "x.log"; },
         [](const Folders& at) { return at.own() / "x.log"; }, false},
        {"a file in a folder of the user's", [](const Folders&) { return true; },
         [](const Folders& at) { return at.own() / "x.log"; },
         [](const Folders& at) { return at.own() / "x.log"; }, true},
        {"a file directly in a sticky folder every user may write", [](const Folders&) { return true; },
         [](const Folders& at) { return at.shared() / "x.log"; },
         [](const Folders& at) { return at.shared() / "x.log"; }, true},
        {"a link of the user's on the way, to a relative path",
         [](const Folders& at) { return ::symlink("../own", (at.shared() / "mine").c_str()) == 0; },
         [](const Folders& at) { return at.shared() / "mine" / "x.log"; },
         [](const Folders& at) { return at.own() / "x.log"; }, true},
        {"a link of the user's on the way, to an absolute path",
         [](const Folders& at) { return ::symlink(at.own().c_str(), (at.shared() / "mine").c_str()) == 0; },
         [](const Folders& at) { return at.shared() / "mine" / "x.log"; },
         [](const Folders& at) { return at.own() / "x.log"; }, true},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.what);
        const Folders folders;
        ASSERT_TRUE(row.make(folders));
        const fs::path path = row.path(folders);
        const fs::path target = row.target(folders);
        const std::optional<std::string> before = contentsOf(target);

        FileOutput output(boost::make_shared<LoggerConfig>(
            String("file"), LogLevel::Debug, MultiString(std::vector<std::string>{path.string()})));
        EXPECT_EQ(row.logs, static_cast<bool>(output));
        output.writeLine(LogLevel::Error, Utf8String(kLine.c_str()));

        const std::optional<std::string> after = contentsOf(target);
        if (!row.logs) {
            EXPECT_EQ(before, after);
            continue;
        }
        ASSERT_TRUE(after.has_value());
        EXPECT_NE(std::string::npos, after->find(kLine + "\n")) << *after;
        struct stat status {};
        ASSERT_EQ(0, ::stat(target.c_str(), &status));
        EXPECT_EQ(::geteuid(), status.st_uid);
        EXPECT_EQ(1u, status.st_nlink);
        EXPECT_EQ(static_cast<mode_t>(S_IFREG | 0600), status.st_mode);
    }
}

// A relative path starts from the current folder, which is held to the same rules as the others.
TEST(FileOutput, ARelativePathStartsFromTheCurrentFolder) {
    const Folders folders;
    const auto config = [](const std::string& path) {
        return boost::make_shared<LoggerConfig>(String("file"), LogLevel::Debug,
                                                MultiString(std::vector<std::string>{path}));
    };
    {
        const testsupport::ScopedWorkingDirectory inTop(folders.top());
        FileOutput output(config("own/x.log"));
        ASSERT_TRUE(static_cast<bool>(output));
        output.writeLine(LogLevel::Error, Utf8String(kLine.c_str()));
    }
    EXPECT_NE(std::string::npos, contentsOf(folders.own() / "x.log").value_or("").find(kLine));

    const fs::path open = folders.top() / "open";
    fs::create_directory(open);
    fs::permissions(open, fs::perms::all);
    const testsupport::ScopedWorkingDirectory inOpen(open);
    FileOutput refused(config("x.log"));
    EXPECT_FALSE(static_cast<bool>(refused));
    EXPECT_FALSE(fs::exists(open / "x.log"));
}
