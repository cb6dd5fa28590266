#include "hvutil/PrivateGroup.h"

#include <set>
#include <string>

namespace hv::util::system {

bool isPrivateGroupOf(gid_t group, uid_t user, const AccountFiles& files) {
    const auto groupEntries = files.groupEntries(group);
    if (!groupEntries || groupEntries->empty()) return false;
    const auto passwordEntries = files.passwordEntries();
    if (!passwordEntries) return false;

    std::set<std::string> members;
    for (const auto& entry : *groupEntries) members.insert(entry.members.begin(), entry.members.end());
    std::set<std::string> usersMembers;
    bool usersGroup = false;
    for (const auto& entry : *passwordEntries) {
        const bool listed = members.count(entry.name) != 0;
        if (entry.uid != user) {
            // A listed name that is also another user's may let that user in.
            if (listed || entry.primaryGroup == group) return false;
            continue;
        }
        if (listed) usersMembers.insert(entry.name);
        usersGroup = usersGroup || listed || entry.primaryGroup == group;
    }
    // A listed name that no password entry has is not known to be the user's: another source of
    // accounts may give it to another user.
    return usersGroup && usersMembers.size() == members.size();
}

}  // namespace hv::util::system
