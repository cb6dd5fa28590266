#include "testing/support/addAclEntry.h"

#include <linux/posix_acl.h>
#include <linux/posix_acl_xattr.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

#include "testing/support/OtherUserListener.h"
#include "testing/support/TemporaryDirectory.h"

namespace testsupport {

namespace {

void appendLittleEndian(std::vector<unsigned char>& bytes, std::uint32_t value, int count) {
    for (int i = 0; i < count; ++i) bytes.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

void appendEntry(std::vector<unsigned char>& bytes, unsigned tag, unsigned permissions, std::uint32_t id) {
    appendLittleEndian(bytes, tag, 2);
    appendLittleEndian(bytes, permissions, 2);
    appendLittleEndian(bytes, id, 4);
}

}  // namespace

bool addAclEntry(const std::filesystem::path& file, AclNamed named, unsigned id, unsigned permissions) {
    struct stat status {};
    if (::stat(file.c_str(), &status) != 0) return false;
    const unsigned owner = (status.st_mode >> 6) & 7;
    const unsigned group = (status.st_mode >> 3) & 7;
    const unsigned others = status.st_mode & 7;
    const auto undefined = static_cast<std::uint32_t>(ACL_UNDEFINED_ID);
    // The kernel takes the entries only in the order of their tags.
    std::vector<unsigned char> value;
    appendLittleEndian(value, POSIX_ACL_XATTR_VERSION, 4);
    appendEntry(value, ACL_USER_OBJ, owner, undefined);
    if (named == AclNamed::User) appendEntry(value, ACL_USER, permissions, id);
    appendEntry(value, ACL_GROUP_OBJ, group, undefined);
    if (named == AclNamed::Group) appendEntry(value, ACL_GROUP, permissions, id);
    appendEntry(value, ACL_MASK, group | permissions, undefined);
    appendEntry(value, ACL_OTHER, others, undefined);
    return ::setxattr(file.c_str(), "system.posix_acl_access", value.data(), value.size(), 0) == 0;
}

unsigned notThisUsersId() {
    // The one other users' tasks run as, with a group of the same number that it shares with other
    // users; when that is this process's, one that no user or group has.
    constexpr unsigned other = OtherUserListener::kUid;
    return ::geteuid() == other ? other - 1 : other;
}

bool temporaryFoldersTakeAcls() {
    const TemporaryDirectory folder;
    return addAclEntry(folder.path(), AclNamed::User, ::geteuid(), 7);
}

}  // namespace testsupport
