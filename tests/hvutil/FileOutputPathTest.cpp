// The log file's path often runs through a folder that every user may write, /tmp say. What
// another user planted on it beforehand receives no line; the user's own paths keep logging.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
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

#include "TestProgram.h"
#include "hvutil/FileOutput.h"
#include "hvutil/LoggerConfig.h"
#include "testing/support/OtherUserListener.h"
#include "testing/support/OtherUserProcess.h"
#include "testing/support/ScopedGroupEntry.h"
#include "testing/support/ScopedWorkingDirectory.h"
#include "testing/support/TemporaryDirectory.h"
#include "testing/support/addAclEntry.h"
#include "testing/support/contentsOf.h"
#include "testing/support/makeGroupWritableFolder.h"
#include "testing/support/usersPrivateGroup.h"

using namespace hv::util::log;
using hv::util::string::MultiString;
using hv::util::string::String;
using hv::util::string::Utf8String;
using testsupport::AclNamed;
namespace fs = std::filesystem;

namespace {

// A root-owned folder that others may enter, holding "shared", sticky and writable by every user as
// /tmp is, and "own", the user's.
class Folders {
public:
    // The modes are set after creation because the umask cuts down the mode a new folder gets,
    // while fs::permissions replaces it exactly. "top" and "own" end up as 0711, so other users
    // can pass through by name but neither list nor write, and "shared" as 01777. Without the pass
    // for others on "top", the plants made as another user could not reach "shared".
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
    // shared(), own() and top() all derive from this one folder, so each Folders object has a tree
    // of its own.
    testsupport::TemporaryDirectory top_;
};

// Reads the kernel's switch. A missing or unreadable setting, or one that is not a number, counts
// as no protection, because the extraction then fails.
bool kernelProtectsHardLinks() {
    std::ifstream setting("/proc/sys/fs/protected_hardlinks");
    int value = 0;
    return setting >> value && value != 0;
}

// Ends without a newline: the file row looks for this text followed by "\n", so it also checks
// that the output ends the line.
const std::string kLine = "a line of the module";

// getpwuid returns a pointer to static storage that the next call may overwrite. Returning a
// std::string copies the name at once, so two calls in one initializer list do not disturb each
// other. An id without an entry gives the empty string.
std::string nameOf(uid_t user) {
    const passwd* entry = ::getpwuid(user);
    return entry != nullptr ? entry->pw_name : "";
}

// Makes "acl" in the user's folder, which others may read and search, and gives its ACL an entry for
// the user or group `id`; false when it could not.
bool aclFolder(const Folders& at, testsupport::AclNamed named, unsigned id, unsigned permissions) {
    // `permissions` holds the usual rwx bits: the rows pass 7 for an entry that may write and 5
    // for one that may only read and search. The chmod undoes what the umask took from mkdir's
    // mode. It has to come before the ACL entry: on a folder with named entries chmod rewrites the
    // ACL mask, and 0755 would then reduce an entry of 7 to an effective 5.
    const fs::path folder = at.own() / "acl";
    return ::mkdir(folder.c_str(), 0755) == 0 && ::chmod(folder.c_str(), 0755) == 0 &&
           testsupport::addAclEntry(folder, named, id, permissions);
}

}  // namespace

// Each row builds a plant or a path of the user's own, opens a FileOutput on it and writes one
// line. Rows with `logs` false must leave the target exactly as it was; the others must find the
// line in a private file of the user's. Many refused rows have an accepted neighbour that differs
// in one point, such as an ACL entry of 7 against one of 5, so a rule that becomes too strict
// fails here as well as one that becomes too loose.
TEST(FileOutput, WritesOnlyAFileOfTheUsersOwnThroughAPathNoOtherUserCanRedirect) {
    // Only root can plant as another user, or make a group that lists another user.
    const bool anotherUser = testsupport::OtherUserListener::possible();
    // Empty when there is no such group. The rows that dereference it are marked possible only
    // when it has a value, and `make` is not called for the others.
    const std::optional<gid_t> privateGroup = testsupport::usersPrivateGroup();
    // A group whose entry lists the user and the other user, which only this process sees.
    const bool groupOfTwo = anotherUser && testsupport::ScopedGroupEntry::possible();
    // Lives outside the table because the entry has to outlast the `make` that fills it: the group
    // must still list both members when the FileOutput is built and looks at the folder. Only the
    // last row fills it, so no other row runs with the entry in place.
    std::optional<testsupport::ScopedGroupEntry> sharedGroup;
    const bool takesAcls = testsupport::temporaryFoldersTakeAcls();
    // Serves as both `path` and `target` in the ACL rows, where no link lies on the way and the
    // two are the same file.
    const auto inAclFolder = [](const Folders& at) { return at.own() / "acl" / "x.log"; };
    const struct {
        const char* what;
        // Whether this process can make it.
        bool possible;
        // Makes the plant, or the user's own path, in the folders; false when it could not.
        std::function<bool(const Folders&)> make;
        // Where the module is told to log, and where its line must land or what must stay as it is.
        std::function<fs::path(const Folders&)> path;
        // Differs from `path` where a link is involved: a line sent to shared/sub/x.log, for
        // example, would land in own/x.log, so that is the file to watch.
        std::function<fs::path(const Folders&)> target;
        bool logs;
    } cases[] = {
        {"a file another user made beforehand, for everyone to read and write", anotherUser,
         [](const Folders& at) {
             // O_EXCL makes sure the file really is the other user's and not one that was already
             // there. The fchmod restores the 0666 that the umask may have reduced, so the user
             // could write the file and only its owner speaks against it.
             const fs::path planted = at.shared() / "x.log";
             return testsupport::OtherUserProcess::runAsOtherUser([&] {
                 const int file = ::open(planted.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
                 return file >= 0 && ::fchmod(file, 0666) == 0 && ::close(file) == 0;
             });
         },
         [](const Folders& at) { return at.shared() / "x.log"; },
         [](const Folders& at) { return at.shared() / "x.log"; }, false},
        {"a hard link to a file of the user's", kernelProtectsHardLinks() || anotherUser,
         [](const Folders& at) {
             const fs::path file = at.own() / "kept";
             // With the user as owner and mode 0600, the file matches what the accepted rows
             // require in everything but its link count, which is two instead of one.
             const fs::path link = at.shared() / "x.log";
             std::ofstream(file) << "the user's own\n";
             fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
             // The kernel lets another user link only to files that user could write; then the user's
             // file is one with two links all the same.
             const auto makeLink = [&] { return ::link(file.c_str(), link.c_str()) == 0; };
             return kernelProtectsHardLinks() ? makeLink()
                                              : testsupport::OtherUserProcess::runAsOtherUser(makeLink);
         },
         [](const Folders& at) { return at.shared() / "x.log"; },
         [](const Folders& at) { return at.own() / "kept"; }, false},
        {"a link of another user's standing for a folder of the user's", anotherUser,
         [](const Folders& at) {
             // The folder at the far end is the user's and would be accepted by itself. What must
             // be refused is the way there, since the link's owner can point it elsewhere at any
             // time.
             const fs::path link = at.shared() / "sub";
             const fs::path folder = at.own();
             return testsupport::OtherUserProcess::runAsOtherUser(
                 [&] { return ::symlink(folder.c_str(), link.c_str()) == 0; });
         },
         [](const Folders& at) { return at.shared() / "sub" / "x.log"; },
         [](const Folders& at) { return at.own() / "x.log"; }, false},
        {"a folder of another user's", anotherUser,
         [](const Folders& at) {
             // Planting as another user takes root, so this row runs as root, whom mode 0755 does
             // not keep from writing. The refusal has to come from the output's own check of the
             // folder's owner.
             const fs::path folder = at.shared() / "theirs";
             return testsupport::OtherUserProcess::runAsOtherUser(
                 [&] { return ::mkdir(folder.c_str(), 0755) == 0; });
         },
         [](const Folders& at) { return at.shared() / "theirs" / "x.log"; },
         [](const Folders& at) { return at.shared() / "theirs" / "x.log"; }, false},
        {"a folder of the user's that another user moved to the path within a folder every user may "
         "write, not sticky",
         anotherUser,
         [](const Folders& at) {
             // Without the sticky bit, whoever may write a folder may rename entries in it that
             // belong to others. "logs" therefore still belongs to the user and has mode 0700, and
             // only the folder above it shows that someone else could have put it there.
             const fs::path open = at.top() / "open";
             fs::create_directory(open);
             fs::permissions(open, fs::perms::all);
             fs::create_directory(open / "kept");
             fs::permissions(open / "kept", fs::perms::owner_all);
             return testsupport::OtherUserProcess::runAsOtherUser(
                 [&] { return ::rename((open / "kept").c_str(), (open / "logs").c_str()) == 0; });
         },
         [](const Folders& at) { return at.top() / "open" / "logs" / "x.log"; },
         [](const Folders& at) { return at.top() / "open" / "logs" / "x.log"; }, false},
        {"links of the user's that lead round in a circle", true,
         [](const Folders& at) { return ::symlink("circle", (at.own() / "circle").c_str()) == 0; },
         [](const Folders& at) { return at.own() / "circle" / "x.log"; },
         [](const Folders& at) { return at.own() / "x.log"; }, false},
        {"a file in a folder of the user's", true, [](const Folders&) { return true; },
         [](const Folders& at) { return at.own() / "x.log"; },
         [](const Folders& at) { return at.own() / "x.log"; }, true},
        {"a file directly in a sticky folder every user may write", true, [](const Folders&) { return true; },
         [](const Folders& at) { return at.shared() / "x.log"; },
         [](const Folders& at) { return at.shared() / "x.log"; }, true},
        {"a link of the user's on the way, to a relative path", true,
         [](const Folders& at) { return ::symlink("../own", (at.shared() / "mine").c_str()) == 0; },
         [](const Folders& at) { return at.shared() / "mine" / "x.log"; },
         [](const Folders& at) { return at.own() / "x.log"; }, true},
        {"a link of the user's on the way, to an absolute path", true,
         [](const Folders& at) { return ::symlink(at.own().c_str(), (at.shared() / "mine").c_str()) == 0; },
         [](const Folders& at) { return at.shared() / "mine" / "x.log"; },
         [](const Folders& at) { return at.own() / "x.log"; }, true},
        {"a folder of the user's that the user's private group may write", privateGroup.has_value(),
         [&](const Folders& at) {
             // Group write access alone is no reason to refuse: here the group is the user's
             // private one. The last row makes the same folder for a group with a second member
             // and expects a refusal.
             return testsupport::makeGroupWritableFolder(at.own() / "grouped", *privateGroup);
         },
         [](const Folders& at) { return at.own() / "grouped" / "x.log"; },
         [](const Folders& at) { return at.own() / "grouped" / "x.log"; }, true},
        {"a folder of the user's whose ACL lets another user write it", takesAcls,
         [](const Folders& at) { return aclFolder(at, AclNamed::User, testsupport::notThisUsersId(), 7); },
         inAclFolder, inAclFolder, false},
        {"a folder of the user's whose ACL lets a group that is not the user's alone write it", takesAcls,
         [](const Folders& at) { return aclFolder(at, AclNamed::Group, testsupport::notThisUsersId(), 7); },
         inAclFolder, inAclFolder, false},
        {"a folder of the user's whose ACL lets another user only read it", takesAcls,
         [](const Folders& at) { return aclFolder(at, AclNamed::User, testsupport::notThisUsersId(), 5); },
         inAclFolder, inAclFolder, true},
        {"a folder of the user's whose ACL lets the user write it", takesAcls,
         [](const Folders& at) { return aclFolder(at, AclNamed::User, ::geteuid(), 7); }, inAclFolder,
         inAclFolder, true},
        {"a folder of the user's whose ACL lets the user's private group write it",
         takesAcls && privateGroup.has_value(),
         [&](const Folders& at) { return aclFolder(at, AclNamed::Group, *privateGroup, 7); }, inAclFolder,
         inAclFolder, true},
        {"a second name, in a sticky folder every user may write, of a link of the user's to a folder of "
         "the user's",
         true,
         [](const Folders& at) {
             // "q" belongs to the user and leads to the user's folder, just like the link "mine"
             // in the rows that log. Its link count of two is what tells it apart.
             const fs::path link = at.own() / "link";
             // link(2) makes a second name of the link itself, as another user may where the kernel
             // does not protect hard links.
             return ::symlink(at.own().c_str(), link.c_str()) == 0 &&
                    ::link(link.c_str(), (at.shared() / "q").c_str()) == 0;
         },
         [](const Folders& at) { return at.shared() / "q" / "x.log"; },
         [](const Folders& at) { return at.own() / "x.log"; }, false},
        {"a folder of the user's that a group of the user's with another member may write", groupOfTwo,
         [&](const Folders& at) {
             // The entry must exist before gid() can be asked for, so emplace comes first.
             sharedGroup.emplace(
                 std::vector<std::string>{nameOf(::geteuid()), nameOf(testsupport::OtherUserListener::kUid)});
             return testsupport::makeGroupWritableFolder(at.own() / "grouped", sharedGroup->gid());
         },
         [](const Folders& at) { return at.own() / "grouped" / "x.log"; },
         [](const Folders& at) { return at.own() / "grouped" / "x.log"; }, false},
    };
    // Rows this process cannot make are collected here and named at the end, so that the remaining
    // rows still run.
    std::string skipped;
    for (const auto& row : cases) {
        if (!row.possible) {
            skipped += std::string("\n") + row.what;
            continue;
        }
        SCOPED_TRACE(row.what);
        // Made anew for each row, because the rows reuse names such as "x.log", "mine", "acl" and
        // "grouped". The output is declared later in the loop body and so is destroyed before the
        // folders.
        const Folders folders;
        // Without its plant a row would test nothing, so a failed `make` ends the whole test
        // instead of letting the row pass or fail for the wrong reason.
        ASSERT_TRUE(row.make(folders));
        const fs::path path = row.path(folders);
        const fs::path target = row.target(folders);
        // Read after `make`, so that it includes what the plant itself put there.
        const std::optional<std::string> before = testsupport::contentsOf(target);

        // The Debug level lets the Error line through, so a missing line can only be due to the
        // path.
        FileOutput output(
            boost::make_shared<LoggerConfig>(String("file"), LogLevel::Debug,
                                             MultiString(std::vector<std::string>{path.string()})),
            kTestProgram);
        EXPECT_EQ(row.logs, static_cast<bool>(output));
        // Written even when the output is closed: a caller need not check first, and the line must
        // then simply vanish.
        output.writeLine(LogLevel::Error, Utf8String(kLine.c_str()));

        const std::optional<std::string> after = testsupport::contentsOf(target);
        if (!row.logs) {
            // Compares optionals, not just texts, so a target that could not be read before must
            // not have turned into a file, not even an empty one.
            EXPECT_EQ(before, after);
            continue;
        }
        ASSERT_TRUE(after.has_value());
        // Searches for the line instead of comparing the whole file, as the output may put a time
        // or level in front of it.
        EXPECT_NE(std::string::npos, after->find(kLine + "\n")) << *after;
        struct stat status {};
        ASSERT_EQ(0, ::stat(target.c_str(), &status));
        EXPECT_EQ(::geteuid(), status.st_uid);
        EXPECT_EQ(1u, status.st_nlink);
        // Compares the whole mode, so any permission for group or others, or a special bit, fails
        // the row, also in folders that the private group may write.
        EXPECT_EQ(static_cast<mode_t>(S_IFREG | 0600), status.st_mode);
    }
    // Comes after the loop so that a skip hides nothing: googletest reports a test as skipped only
    // when no check in it has failed.
    if (!skipped.empty())
        GTEST_SKIP() << "rows that need root, mount namespaces, the user's private group or ACLs:" << skipped;
}

// A relative path starts from the current folder, which is held to the same rules as the others.
TEST(FileOutput, ARelativePathStartsFromTheCurrentFolder) {
    // The first part accepts a relative path from "top", the second refuses one from a folder that
    // every user may write.
    const Folders folders;
    const auto config = [](const std::string& path) {
        return boost::make_shared<LoggerConfig>(String("file"), LogLevel::Debug,
                                                MultiString(std::vector<std::string>{path}));
    };
    {
        // The inner block ends the output and the stay in "top" before the file is read back
        // through its absolute path.
        const testsupport::ScopedWorkingDirectory inTop(folders.top());
        FileOutput output(config("own/x.log"), kTestProgram);
        ASSERT_TRUE(static_cast<bool>(output));
        output.writeLine(LogLevel::Error, Utf8String(kLine.c_str()));
    }
    EXPECT_NE(std::string::npos, testsupport::contentsOf(folders.own() / "x.log").value_or("").find(kLine));

    // World-writable and not sticky, so another user could swap any entry in it. The path "x.log"
    // names no folder at all, so the refusal shows that the current folder itself is examined.
    const fs::path open = folders.top() / "open";
    fs::create_directory(open);
    fs::permissions(open, fs::perms::all);
    const testsupport::ScopedWorkingDirectory inOpen(open);
    FileOutput refused(config("x.log"), kTestProgram);
    EXPECT_FALSE(static_cast<bool>(refused));
    EXPECT_FALSE(fs::exists(open / "x.log"));
}
