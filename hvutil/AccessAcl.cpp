#include "hvutil/AccessAcl.h"

#include <fcntl.h>
#include <linux/limits.h>
#include <linux/posix_acl.h>
#include <linux/posix_acl_xattr.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>

namespace hv::util::system {

namespace {

constexpr char kAttribute[] = "system.posix_acl_access";
constexpr std::size_t kHeaderSize = sizeof(posix_acl_xattr_header);
constexpr std::size_t kEntrySize = sizeof(posix_acl_xattr_entry);

struct Entry {
    unsigned tag;
    unsigned permissions;
    std::uint32_t id;
};

// The attribute's fields are little-endian whatever the machine.
std::uint32_t littleEndian(const unsigned char* bytes, std::size_t count) {
    std::uint32_t value = 0;
    for (std::size_t i = count; i-- > 0;) value = (value << 8) | bytes[i];
    return value;
}

// The attribute's value, empty when the folder has none; nothing, with errno set, when it cannot be
// read.
std::optional<std::vector<unsigned char>> attributeOf(int folder) {
    // fgetxattr takes no O_PATH descriptor: the folder is opened for reading through the one held,
    // which reaches the very folder held whatever was renamed since.
    const int readable = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (readable < 0) return std::nullopt;
    // As large as any attribute may be, so that one read takes it whole.
    std::vector<unsigned char> value(XATTR_SIZE_MAX);
    const ssize_t size = ::fgetxattr(readable, kAttribute, value.data(), value.size());
    const int error = errno;
    ::close(readable);
    if (size < 0 && (error == ENODATA || error == ENOTSUP)) return std::vector<unsigned char>{};
    if (size < 0) {
        errno = error;
        return std::nullopt;
    }
    value.resize(static_cast<std::size_t>(size));
    return value;
}

// The entries of the attribute's value; nothing when it is of an unknown form.
std::optional<std::vector<Entry>> entriesOf(const std::vector<unsigned char>& value) {
    if (value.size() < kHeaderSize || (value.size() - kHeaderSize) % kEntrySize != 0 ||
        littleEndian(value.data(), 4) != POSIX_ACL_XATTR_VERSION)
        return std::nullopt;
    std::vector<Entry> entries;
    for (std::size_t at = kHeaderSize; at < value.size(); at += kEntrySize) {
        const unsigned char* entry = value.data() + at;
        entries.push_back({littleEndian(entry, 2), littleEndian(entry + 2, 2), littleEndian(entry + 4, 4)});
    }
    return entries;
}

}  // namespace

AccessAcl::AccessAcl(bool groupMayWrite) : groupMayWrite_(groupMayWrite) {}

std::optional<AccessAcl> AccessAcl::ofFolder(int folder, mode_t mode) {
    const auto value = attributeOf(folder);
    if (!value) return std::nullopt;
    if (value->empty()) return AccessAcl((mode & S_IWGRP) != 0);
    const auto entries = entriesOf(*value);
    if (!entries) {
        errno = EINVAL;
        return std::nullopt;
    }
    // Without a mask, which only an ACL that names no one may lack, nothing caps the group.
    unsigned mask = ACL_READ | ACL_WRITE | ACL_EXECUTE;
    const auto maskEntry = std::find_if(entries->begin(), entries->end(),
                                        [](const Entry& entry) { return entry.tag == ACL_MASK; });
    if (maskEntry != entries->end()) mask = maskEntry->permissions;

    AccessAcl acl(false);
    for (const Entry& entry : *entries) {
        if ((entry.permissions & mask & ACL_WRITE) == 0) continue;
        if (entry.tag == ACL_GROUP_OBJ) acl.groupMayWrite_ = true;
        if (entry.tag == ACL_USER) acl.namedUsers_.push_back(static_cast<uid_t>(entry.id));
        if (entry.tag == ACL_GROUP) acl.namedGroups_.push_back(static_cast<gid_t>(entry.id));
    }
    return acl;
}

bool AccessAcl::groupMayWrite() const { return groupMayWrite_; }

const std::vector<uid_t>& AccessAcl::namedUsersWhoMayWrite() const { return namedUsers_; }

const std::vector<gid_t>& AccessAcl::namedGroupsWhoMayWrite() const { return namedGroups_; }

}  // namespace hv::util::system
