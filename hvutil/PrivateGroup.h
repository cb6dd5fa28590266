#pragma once

#include <sys/types.h>

namespace hv::util::system {

// Whether the group is the user's private group, which no other user is in: the user is in it, as
// the primary group of its password entry or as a listed member; no other user is listed in it; and
// no other password entry names it as its primary group. A folder that such a group may write can be
// changed by no other user. False when the user or the group cannot be looked up.
bool isPrivateGroupOf(gid_t group, uid_t user);

}  // namespace hv::util::system
