#pragma once

#include <string>

namespace hv::util::system {

// The part of a path that OwnFolder refused, as its walk reached it, and why.
struct PathRefusal {
    std::string part;
    // The rule that the part broke; empty when a call of the system failed on it.
    std::string rule;
    // That call's error number.
    int error = 0;

    // "<part> <rule>", or "<part>: <the system's reason>".
    std::string text() const;
};

// A folder of the effective user's own, held open, reached through a path that no other user can
// redirect. The path is walked a part at a time from "/" or the current folder, each folder held
// open, so nothing can be swapped between a check and its use. Every folder passed through, the
// first one included, is the user's or root's, and sticky when other users may write it; every
// symbolic link on the way is the user's or root's, as the kernel's protected_symlinks has it, and
// has no other name. Other users may write a folder when every user may, when its group may and that
// is not the user's private group, or when its access ACL lets a user other than the user or root,
// or a group other than the user's private group, write it.
class OwnFolder {
public:
    // Who may add entries to the folder itself.
    enum class Entries {
        // Other users too, when it is sticky: for files that are only opened through the folder held
        // here, which refuses a file or a link that another user put in a file's place.
        SharedWhenSticky,
        // The user alone: for files that other code opens by path.
        TheUsersAlone,
    };
    enum class Missing {
        Refused,
        // Every missing folder of the path is made, readable by its user alone.
        Made,
    };

    OwnFolder(const std::string& path, Entries entries, Missing missing);
    ~OwnFolder();
    OwnFolder(OwnFolder&& other) noexcept;
    OwnFolder& operator=(OwnFolder&& other) noexcept;
    OwnFolder(const OwnFolder&) = delete;
    OwnFolder& operator=(const OwnFolder&) = delete;

    // Whether the folder is held; otherwise `refusal` says why not.
    explicit operator bool() const;
    const PathRefusal& refusal() const;
    // An O_PATH descriptor of the folder, for the calls that take a folder and a name; -1 when refused.
    int descriptor() const;

    // Opens the file `name` in the folder for appending, closed on exec, when it is a regular file of
    // the user's with one link; a new one is made readable by its user alone. A symbolic link in the
    // file's place is never followed, whoever owns it. -1 when the file is refused, with `refusal`
    // saying why.
    int openForAppending(const std::string& name, PathRefusal& refusal) const;

private:
    int descriptor_ = -1;
    // The folder's path as the walk reached it, through the links it followed.
    std::string path_;
    PathRefusal refusal_;
};

}  // namespace hv::util::system
