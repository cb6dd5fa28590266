/*
 * Compares the effective user's name with the name and the member list of the user's primary
 * group.
 */
#include "testing/support/usersPrivateGroup.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <string>

namespace testsupport {

std::optional<gid_t> usersPrivateGroup() {
    const passwd* user = ::getpwuid(::geteuid());
    if (user == nullptr) return std::nullopt;
    // Copied, because the entry lies in static storage that later lookups may overwrite.
    const std::string name = user->pw_name;
    const gid_t primary = user->pw_gid;
    const group* primaryGroup = ::getgrgid(primary);
    if (primaryGroup == nullptr || name != primaryGroup->gr_name) return std::nullopt;
    // An empty list passes, and so does one that names only the user.
    for (char* const* member = primaryGroup->gr_mem; *member != nullptr; ++member)
        if (name != *member) return std::nullopt;
    return primary;
}

}  // namespace testsupport
