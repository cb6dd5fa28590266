#include "hvutil/OwnFileOpener.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace hv::util::system {

namespace {

// As many symbolic links as the kernel follows in one path.
constexpr int kMostLinksOnThePath = 40;

// An open descriptor, closed when it goes.
class HeldDescriptor {
public:
    explicit HeldDescriptor(int descriptor) : descriptor_(descriptor) {}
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

bool isUsersOrRoots(const struct stat& status, uid_t user) {
    return status.st_uid == user || status.st_uid == 0;
}

// No other user can add, remove or rename its entries.
bool isFolderOfTheUsers(const struct stat& status, uid_t user) {
    const bool othersMayWrite = (status.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    return S_ISDIR(status.st_mode) && isUsersOrRoots(status, user) &&
           (!othersMayWrite || (status.st_mode & S_ISVTX) != 0);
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

// The folder at `path`, "/" or ".", held when it is the user's; -1 otherwise.
int openStartingFolder(const char* path, uid_t user) {
    HeldDescriptor folder(::open(path, O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat status {};
    if (folder.get() < 0 || ::fstat(folder.get(), &status) != 0 || !isFolderOfTheUsers(status, user)) {
        return -1;
    }
    return folder.release();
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

// A FIFO is opened without waiting for a reader, and like every other kind of file that is not a
// regular one, refused.
int openFileIn(int folder, const std::string& name, uid_t user) {
    HeldDescriptor file(::openat(folder, name.c_str(),
                                 O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600));
    struct stat status {};
    if (file.get() < 0 || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
        status.st_uid != user || status.st_nlink != 1) {
        return -1;
    }
    return file.release();
}

}  // namespace

int OwnFileOpener::openForAppending(const std::string& path) {
    // A path that ends in "/" names a folder.
    if (path.empty() || path.back() == '/') {
        return -1;
    }
    const uid_t user = ::geteuid();
    std::vector<std::string> waiting;
    pushParts(waiting, path);
    HeldDescriptor folder(openStartingFolder(path[0] == '/' ? "/" : ".", user));
    int linksFollowed = 0;
    while (folder.get() >= 0 && !waiting.empty()) {
        const std::string name = std::move(waiting.back());
        waiting.pop_back();
        if (waiting.empty()) {
            return openFileIn(folder.get(), name, user);
        }
        HeldDescriptor next(::openat(folder.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        struct stat status {};
        if (next.get() < 0 || ::fstat(next.get(), &status) != 0) {
            return -1;
        }
        if (S_ISLNK(status.st_mode)) {
            if (!isUsersOrRoots(status, user) || ++linksFollowed > kMostLinksOnThePath) {
                return -1;
            }
            const std::string target = linkTarget(next.get());
            if (target.empty()) {
                return -1;
            }
            pushParts(waiting, target);
            if (target[0] == '/') folder.reset(openStartingFolder("/", user));
        } else if (isFolderOfTheUsers(status, user)) {
            folder.reset(next.release());
        } else {
            return -1;
        }
    }
    return -1;
}

}  // namespace hv::util::system
