#include "hvutil/PrivateGroup.h"

#include <grp.h>
#include <pwd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace hv::util::system {

namespace {

// Entries longer than this are taken for lookups that failed.
constexpr std::size_t kLargestEntry = 1 << 20;

// Runs a reentrant lookup of the C library, `lookUp(buffer, size)`, with a buffer that grows while
// the entry does not fit; true when it found the entry.
template <class LookUp>
bool lookUpGrowing(std::vector<char>& buffer, const LookUp& lookUp) {
    buffer.resize(1024);
    for (;;) {
        const int error = lookUp(buffer.data(), buffer.size());
        if (error != ERANGE) return error == 0;
        if (buffer.size() >= kLargestEntry) return false;
        buffer.resize(buffer.size() * 2);
    }
}

// Whether a password entry of a user other than `user` names the group as its primary one; true
// also when the entries cannot all be read.
bool anotherUsersPrimaryGroup(gid_t group, uid_t user) {
    std::vector<char> buffer;
    passwd entry{};
    bool found = false;
    ::setpwent();
    for (;;) {
        passwd* read = nullptr;
        int error = 0;
        if (!lookUpGrowing(buffer, [&](char* text, std::size_t size) {
                error = ::getpwent_r(&entry, text, size, &read);
                return error;
            })) {
            // ENOENT says that every entry was read.
            found = error != ENOENT;
            break;
        }
        if (entry.pw_gid == group && entry.pw_uid != user) {
            found = true;
            break;
        }
    }
    ::endpwent();
    return found;
}

}  // namespace

bool isPrivateGroupOf(gid_t group, uid_t user) {
    std::vector<char> accountText;
    passwd account{};
    passwd* accountFound = nullptr;
    std::vector<char> groupText;
    struct group members {};
    struct group* groupFound = nullptr;
    if (!lookUpGrowing(accountText,
                       [&](char* text, std::size_t size) {
                           return ::getpwuid_r(user, &account, text, size, &accountFound);
                       }) ||
        accountFound == nullptr ||
        !lookUpGrowing(groupText,
                       [&](char* text, std::size_t size) {
                           return ::getgrgid_r(group, &members, text, size, &groupFound);
                       }) ||
        groupFound == nullptr) {
        return false;
    }
    bool usersGroup = account.pw_gid == group;
    for (char* const* name = members.gr_mem; *name != nullptr; ++name) {
        if (std::strcmp(*name, account.pw_name) != 0) return false;
        usersGroup = true;
    }
    return usersGroup && !anotherUsersPrimaryGroup(group, user);
}

}  // namespace hv::util::system
