// Whether a group is a user's alone is read from the local account files, by every entry that can
// put another user in it, on streams of the decision's own: the application around the module may
// be walking the user database itself.

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "hvutil/PrivateGroup.h"
#include "testing/support/TemporaryDirectory.h"
#include "testing/support/usersPrivateGroup.h"

using hv::util::system::AccountFiles;
using hv::util::system::isPrivateGroupOf;
namespace fs = std::filesystem;

namespace {

constexpr uid_t kUser = 1000;

// A password file and a group file of the test's own; a text of none leaves the file out.
class OwnAccountFiles {
public:
    OwnAccountFiles(const std::optional<std::string>& passwordText,
                    const std::optional<std::string>& groupText) {
        if (passwordText) std::ofstream(passwordFile()) << *passwordText;
        if (groupText) std::ofstream(groupFile()) << *groupText;
    }
    AccountFiles files() const { return AccountFiles(passwordFile(), groupFile()); }

private:
    fs::path passwordFile() const { return folder_.path() / "passwd"; }
    fs::path groupFile() const { return folder_.path() / "group"; }

    testsupport::TemporaryDirectory folder_;
};

// The host's own walk of the user database, through the C library's one cursor of the process.
std::size_t countPasswordEntries() {
    std::size_t count = 0;
    ::setpwent();
    while (::getpwent() != nullptr) ++count;
    ::endpwent();
    return count;
}

}  // namespace

TEST(PrivateGroup, IsTheUsersAloneWhenNoEntryOfTheAccountFilesPutsAnotherUserInIt) {
    // The user is "me"; "you" is another user.
    const std::string me = "me:x:1000:1000::/home/me:/bin/sh\n";
    const std::string you = "you:x:1001:1001::/home/you:/bin/sh\n";
    const std::string mine = "me:x:1000:\n";
    // Longer than the buffer that an entry is first read into, shorter than the longest entry taken.
    const std::string longEntry = "long:x:3000:" + std::string(5000, 'l') + "\n";
    const std::string tooLongEntry = "long:x:3000:" + std::string(2 << 20, 'l') + "\n";
    const struct {
        const char* what;
        std::optional<std::string> passwordText;
        std::optional<std::string> groupText;
        gid_t group;
        bool usersAlone;
    } cases[] = {
        {"the user's primary group, which lists no member", me + you, mine, 1000, true},
        {"a group that lists the user as its only member", "me:x:1000:100::/:/bin/sh\n" + you,
         "shared:x:2000:me\n", 2000, true},
        {"the user's primary group, which lists another member too", me + you, "me:x:1000:me,you\n", 1000,
         false},
        {"the user's primary group, which is another user's primary group too",
         me + "you:x:1001:1000::/:/bin/sh\n", mine, 1000, false},
        {"the user's primary group, which a second entry with its gid lists another member of", me + you,
         mine + "shared:x:1000:you\n", 1000, false},
        {"a group the user is not in", me + you, "shared:x:2000:\n", 2000, false},
        {"a group that lists a name no password entry has", me + you, "me:x:1000:someone\n", 1000, false},
        {"a group that lists the user's name, which another user's entry has too",
         me + you + "me:x:1002:1002::/:/bin/sh\n", "me:x:1000:me\n", 1000, false},
        {"a group of a user that the password file does not know", you, "me:x:1000:me\n", 1000, false},
        {"a group that the group file does not have", me + you, "you:x:1001:\n", 1000, false},
        {"the user's primary group after a long entry", me + you, longEntry + mine, 1000, true},
        {"a password file that cannot be read", std::nullopt, mine, 1000, false},
        {"a group file that cannot be read", me + you, std::nullopt, 1000, false},
        {"an entry too long to take", me + you, tooLongEntry + mine, 1000, false},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.what);
        const OwnAccountFiles accounts(row.passwordText, row.groupText);
        EXPECT_EQ(row.usersAlone, isPrivateGroupOf(row.group, kUser, accounts.files()));
    }
}

// The decision walks no cursor the host's thread walks: the host counts every entry each time, and
// the decision stays the same.
TEST(PrivateGroup, LeavesTheHostsWalkOfTheUserDatabaseAlone) {
    const std::optional<gid_t> group = testsupport::usersPrivateGroup();
    if (!group) GTEST_SKIP() << "the user has no private group, whose decision reads every entry";
    const uid_t user = ::geteuid();
    const std::size_t entries = countPasswordEntries();

    // Walks the host counts after the decisions began, so many that they overlap the decisions.
    constexpr std::size_t kWalks = 300;
    std::atomic<std::size_t> walks{0};
    std::atomic<bool> deciding{true};
    std::vector<std::size_t> wrongCounts;
    std::thread host([&] {
        while (deciding) {
            const std::size_t count = countPasswordEntries();
            if (count != entries) wrongCounts.push_back(count);
            ++walks;
        }
    });
    // Once the host walked past the first walk, which may have begun before the decisions.
    const std::size_t walksBefore = walks + 1;
    std::size_t decisions = 0;
    std::size_t otherDecisions = 0;
    const auto hang = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while ((walks < walksBefore + kWalks || decisions < kWalks) && std::chrono::steady_clock::now() < hang) {
        if (!isPrivateGroupOf(*group, user)) ++otherDecisions;
        ++decisions;
    }
    deciding = false;
    host.join();

    EXPECT_GE(walks, walksBefore + kWalks) << "the host's walks hung";
    EXPECT_EQ(0u, otherDecisions) << "of " << decisions << " decisions";
    EXPECT_EQ(std::vector<std::size_t>{}, wrongCounts)
        << "of " << walks << " walks of " << entries << " entries";
}
