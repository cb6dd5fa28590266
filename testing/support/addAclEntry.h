#pragma once

#include <sys/types.h>

#include <filesystem>

namespace testsupport {

// Whom an ACL entry names.
enum class AclNamed { User, Group };

// Gives the access ACL of the file, the user's, beside the entries of its mode, one that names the user
// or group `id` with `permissions` (4 read, 2 write, 1 search), and the mask that lets them all
// through, as `setfacl -m` would: the group bits of the mode become that mask. False, with errno set,
// when the file system takes no ACL.
bool addAclEntry(const std::filesystem::path& file, AclNamed named, unsigned id, unsigned permissions);

// An id of neither this process's user nor root, nor of its user's private group, for an entry to
// name as another user or group.
unsigned notThisUsersId();

// Whether the file system of the temporary folders takes ACLs.
bool temporaryFoldersTakeAcls();

}  // namespace testsupport
