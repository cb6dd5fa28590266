#include "hvutil/OwnFolder.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "hvutil/AccessAcl.h"
#include "hvutil/PrivateGroup.h"

namespace hv::util::system {

namespace {

// As many symbolic links as the kernel follows in one path.
constexpr int kMostLinksOnThePath = 40;

// An open descriptor, closed when it goes.
class HeldDescriptor {
public:
    explicit HeldDescriptor(int descriptor = -1) : descriptor_(descriptor) {}
    ~HeldDescriptor() { reset(-1); }
    HeldDescriptor(const HeldDescriptor&) = delete;
    HeldDescriptor& operator=(const HeldDescriptor&) = delete;

    int get() const { return descriptor_; }
    void reset(int descriptor) {
        if (descriptor_ >= 0) ::close(descriptor_);
        descriptor_ = descriptor;
    }
    int release() { return std::exchange(descriptor_, -1); }

private:
    int descriptor_;
};

bool isUsersOrRoots(uid_t owner, uid_t user) { return owner == user || owner == 0; }

// Someone other than the user who may write a folder, as a refusal tells it: by itself, and then
// with what a folder that is not sticky breaks besides.
struct OtherWriter {
    const char* rule;
    const char* notSticky;
};
constexpr OtherWriter kEveryUser{"may be written by every user", " and is not sticky"};
constexpr OtherWriter kGroupNotTheUsersAlone{"may be written by its group, which is not the user's alone",
                                             ", and is not sticky"};
constexpr OtherWriter kUserTheAclNames{"may be written by another user its ACL names", " and is not sticky"};
constexpr OtherWriter kGroupTheAclNames{
    "may be written by a group its ACL names, which is not the user's alone", ", and is not sticky"};

// The path of `name` in the folder at `folder`.
std::string joined(const std::string& folder, const std::string& name) {
    if (folder.empty() || folder == ".") return name;
    if (folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

// The path's parts after those already waiting, in the order they are taken: the next one last. The
// empty parts of "//" are dropped; "." and ".." are opened like any folder.
void pushParts(std::vector<std::string>& waiting, const std::string& path) {
    std::vector<std::string> parts;
    for (std::size_t start = 0; start <= path.size();) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        if (end > start) parts.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    waiting.insert(waiting.end(), parts.rbegin(), parts.rend());
}

// The target of the link that `link` holds; empty when it cannot be read whole.
std::string linkTarget(int link) {
    char target[PATH_MAX];
    const ssize_t length = ::readlinkat(link, "", target, sizeof target);
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof target) {
        return {};
    }
    return std::string(target, static_cast<std::size_t>(length));
}

// One walk along a path, from the folder it starts in to the last one, holding each folder it
// reaches and the path it took there.
class Walk {
public:
    Walk(OwnFolder::Entries entries, OwnFolder::Missing missing)
        : user_(::geteuid()), entries_(entries), missing_(missing) {}

    // Walks to the folder at `path`; false, with `refusal` set, when a part breaks the rule.
    bool to(const std::string& path) {
        if (path.empty()) {
            errno = ENOENT;
            return failed(path);
        }
        pushParts(waiting_, path);
        if (!start(path[0] == '/' ? "/" : ".")) return false;
        int linksFollowed = 0;
        while (!waiting_.empty()) {
            const std::string name = std::move(waiting_.back());
            waiting_.pop_back();
            const std::string part = joined(path_, name);
            HeldDescriptor next(openPart(name));
            struct stat status {};
            if (next.get() < 0 || ::fstat(next.get(), &status) != 0) return failed(part);
            if (S_ISLNK(status.st_mode)) {
                if (!isUsersOrRoots(status.st_uid, user_)) return broken(part, "is a link of another user");
                // A second name may be another user's, given where the kernel's protected_hardlinks
                // is off, and lead where the link's owner meant another path to.
                if (status.st_nlink > 1) return broken(part, "is a link with more than one name");
                if (++linksFollowed > kMostLinksOnThePath)
                    return broken(part, "leads through too many links");
                const std::string target = linkTarget(next.get());
                if (target.empty()) return failed(part);
                pushParts(waiting_, target);
                if (target[0] == '/' && !start("/")) return false;
            } else if (!S_ISDIR(status.st_mode)) {
                errno = ENOTDIR;
                return failed(part);
            } else if (!hold(next.release(), part, status)) {
                return false;
            }
        }
        return true;
    }

    // The folder reached, for its new owner to close.
    int release() { return folder_.release(); }
    const std::string& path() const { return path_; }
    const PathRefusal& refusal() const { return refusal_; }

private:
    // Holds the folder at "/" or "." as the walk's next start, when it is one of the user's.
    bool start(const char* at) {
        HeldDescriptor folder(::open(at, O_PATH | O_DIRECTORY | O_CLOEXEC));
        struct stat status {};
        if (folder.get() < 0 || ::fstat(folder.get(), &status) != 0) return failed(at);
        return hold(folder.release(), at, status);
    }

    // Holds the folder reached at `part`, as the walk's next start or as its end, when it keeps to the
    // rule.
    bool hold(int folder, const std::string& part, const struct stat& status) {
        folder_.reset(folder);
        path_ = part;
        if (!isUsersOrRoots(status.st_uid, user_)) return broken(part, "belongs to another user");
        if ((status.st_mode & (S_IWGRP | S_IWOTH)) == 0) return true;
        // Others may add entries to a sticky folder, but not change the user's: enough for every
        // folder passed through, and for the last one when its entries may be shared.
        const bool othersMayAdd = !waiting_.empty() || entries_ == OwnFolder::Entries::SharedWhenSticky;
        if (othersMayAdd && (status.st_mode & S_ISVTX) != 0) return true;
        const OtherWriter* writer = nullptr;
        if (!otherWriter(status, writer)) return failed(part);
        if (writer == nullptr) return true;
        return broken(part, std::string(writer->rule) + (othersMayAdd ? writer->notSticky : ""));
    }

    // Someone other than the user who may write the folder held, or null; false, with errno set,
    // when its ACL cannot be read.
    bool otherWriter(const struct stat& status, const OtherWriter*& writer) const {
        if ((status.st_mode & S_IWOTH) != 0) {
            writer = &kEveryUser;
            return true;
        }
        const auto acl = AccessAcl::ofFolder(folder_.get(), status.st_mode);
        if (!acl) return false;
        const auto& users = acl->namedUsersWhoMayWrite();
        const auto& groups = acl->namedGroupsWhoMayWrite();
        const auto notPrivate = [this](gid_t group) { return !isPrivateGroupOf(group, user_); };
        // The groups are looked up last: each lookup may read every password entry.
        if (std::any_of(users.begin(), users.end(),
                        [this](uid_t named) { return !isUsersOrRoots(named, user_); }))
            writer = &kUserTheAclNames;
        else if (acl->groupMayWrite() && notPrivate(status.st_gid))
            writer = &kGroupNotTheUsersAlone;
        else if (std::any_of(groups.begin(), groups.end(), notPrivate))
            writer = &kGroupTheAclNames;
        return true;
    }

    // The part `name` of the folder held, made first when it is missing and missing ones are made.
    int openPart(const std::string& name) const {
        const int flags = O_PATH | O_NOFOLLOW | O_CLOEXEC;
        const int part = ::openat(folder_.get(), name.c_str(), flags);
        if (part >= 0 || errno != ENOENT || missing_ != OwnFolder::Missing::Made) return part;
        // Another process may make it in between: what was made is checked like any other part.
        if (::mkdirat(folder_.get(), name.c_str(), 0700) != 0 && errno != EEXIST) return -1;
        return ::openat(folder_.get(), name.c_str(), flags);
    }

    // The part on which a call of the system failed, with its errno.
    bool failed(const std::string& part) {
        refusal_ = {part, {}, errno};
        return false;
    }
    bool broken(const std::string& part, std::string rule) {
        refusal_ = {part, std::move(rule), 0};
        return false;
    }

    const uid_t user_;
    const OwnFolder::Entries entries_;
    const OwnFolder::Missing missing_;
    // The parts of the path still to be taken, the next one last.
    std::vector<std::string> waiting_;
    HeldDescriptor folder_;
    std::string path_;
    PathRefusal refusal_;
};

}  // namespace

std::string PathRefusal::text() const {
    return error != 0 ? part + ": " + std::strerror(error) : part + " " + rule;
}

OwnFolder::OwnFolder(const std::string& path, Entries entries, Missing missing) {
    Walk walk(entries, missing);
    if (walk.to(path)) {
        descriptor_ = walk.release();
        path_ = walk.path();
    } else {
        refusal_ = walk.refusal();
    }
}

OwnFolder::~OwnFolder() {
    if (descriptor_ >= 0) ::close(descriptor_);
}

OwnFolder::OwnFolder(OwnFolder&& other) noexcept
    : descriptor_(std::exchange(other.descriptor_, -1)),
      path_(std::move(other.path_)),
      refusal_(std::move(other.refusal_)) {}

OwnFolder& OwnFolder::operator=(OwnFolder&& other) noexcept {
    if (this != &other) {
        if (descriptor_ >= 0) ::close(descriptor_);
        descriptor_ = std::exchange(other.descriptor_, -1);
        path_ = std::move(other.path_);
        refusal_ = std::move(other.refusal_);
    }
    return *this;
}

OwnFolder::operator bool() const { return descriptor_ >= 0; }

const PathRefusal& OwnFolder::refusal() const { return refusal_; }

int OwnFolder::descriptor() const { return descriptor_; }

int OwnFolder::openForAppending(const std::string& name, PathRefusal& refusal) const {
    const std::string part = joined(path_, name);
    // A FIFO is opened without waiting for a reader, and like every other kind of file that is not
    // a regular one, refused.
    HeldDescriptor file(::openat(descriptor_, name.c_str(),
                                 O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600));
    struct stat status {};
    const bool opened = file.get() >= 0 && ::fstat(file.get(), &status) == 0;
    const int openError = errno;
    // What stands at the name tells a refused open better than the open's error: a link gives
    // ELOOP, a FIFO without a reader ENXIO.
    if (!opened && ::fstatat(descriptor_, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        refusal = {part, {}, openError};
        return -1;
    }
    const char* rule = S_ISLNK(status.st_mode)        ? "is a symbolic link, which is never followed"
                       : !S_ISREG(status.st_mode)     ? "is not a regular file"
                       : status.st_uid != ::geteuid() ? "belongs to another user"
                       : status.st_nlink != 1         ? "has more than one link"
                                                      : nullptr;
    if (rule != nullptr || !opened) {
        refusal = {part, rule != nullptr ? rule : "", rule != nullptr ? 0 : openError};
        return -1;
    }
    return file.release();
}

}  // namespace hv::util::system
