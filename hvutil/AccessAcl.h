#pragma once

#include <sys/types.h>

#include <optional>
#include <vector>

namespace hv::util::system {

// Who, besides its owner, a folder's access ACL lets write it. The ACL is the one the kernel keeps in
// the extended attribute system.posix_acl_access; when a folder has one, the group bits of its mode
// are the ACL's mask, which caps what its group and every user and group it names may do.
class AccessAcl {
public:
    // The ACL of the folder held at `folder`, an O_PATH descriptor will do, whose mode is `mode`. A
    // folder without one, or on a file system without them, is judged by its mode alone. Nothing,
    // with errno set, when the ACL cannot be read; EINVAL when it is of an unknown form.
    static std::optional<AccessAcl> ofFolder(int folder, mode_t mode);

    // Whether the folder's group may write it.
    bool groupMayWrite() const;
    // The users and the groups that the ACL names and lets write.
    const std::vector<uid_t>& namedUsersWhoMayWrite() const;
    const std::vector<gid_t>& namedGroupsWhoMayWrite() const;

private:
    explicit AccessAcl(bool groupMayWrite);

    bool groupMayWrite_;
    std::vector<uid_t> namedUsers_;
    std::vector<gid_t> namedGroups_;
};

}  // namespace hv::util::system
