#pragma once

#include <sys/types.h>

#include "hvutil/AccountFiles.h"

namespace hv::util::system {

// Whether the group is the user's private group, which no other user is in, as the local account
// files show it: the user, known by the password file, is in it as the primary group of an entry
// of theirs or as a listed member; and no other user is in it by any entry: none is listed in an
// entry of the group file with its gid (it may have more than one), and no other user's password
// entry names it as the primary group. A folder that such a group may write can be changed by no
// other user. False when the files cannot be read, or do not know the user or the group.
bool isPrivateGroupOf(gid_t group, uid_t user, const AccountFiles& files = AccountFiles());

}  // namespace hv::util::system
