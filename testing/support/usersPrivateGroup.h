#pragma once

#include <sys/types.h>

#include <optional>

namespace testsupport {

// This process's user's primary group when it looks like the user's private group, as a login that
// makes one per user names it: after the user, listing no other member. Nothing otherwise.
std::optional<gid_t> usersPrivateGroup();

}  // namespace testsupport
