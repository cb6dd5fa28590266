/*
 * Appends an entry to a copy of the group file and bind-mounts the copy over the original, inside
 * a mount namespace of this process.
 */
#include "testing/support/ScopedGroupEntry.h"

#include <grp.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "testing/support/enterOwnMountNamespace.h"

namespace testsupport {

namespace {

constexpr const char* kGroupFile = "/etc/group";

// Counts up from 60000 to the first gid without a group: with 60000 and 60001 taken it returns
// 60002.
gid_t unusedGid() {
    gid_t gid = 60000;
    while (::getgrgid(gid) != nullptr) ++gid;
    return gid;
}

}  // namespace

bool ScopedGroupEntry::possible() {
    // Tried in a child, whose namespace ends with it.
    const pid_t child = ::fork();
    if (child == 0) ::_exit(enterOwnMountNamespace() ? 0 : 1);
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

ScopedGroupEntry::ScopedGroupEntry(const std::vector<std::string>& members) : gid_(unusedGid()) {
    const std::filesystem::path copy = folder_.path() / "group";
    std::filesystem::copy_file(kGroupFile, copy);
    {
        // The enclosing block closes the stream, which flushes the entry to the copy before it is
        // mounted.
        std::ofstream entry(copy, std::ios::app);
        entry << "quillora-test:x:" << gid_ << ":";
        for (std::size_t member = 0; member < members.size(); ++member)
            entry << (member == 0 ? "" : ",") << members[member];
        entry << "\n";
    }
    if (!enterOwnMountNamespace() || ::mount(copy.c_str(), kGroupFile, nullptr, MS_BIND, nullptr) != 0)
        throw std::runtime_error(std::string("cannot lay a group file over ") + kGroupFile + ": " +
                                 std::strerror(errno));
}

// This body runs before folder_ is destroyed, so the mount is gone when the folder with the copy
// is removed.
ScopedGroupEntry::~ScopedGroupEntry() { ::umount(kGroupFile); }

}  // namespace testsupport
