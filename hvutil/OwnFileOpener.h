#pragma once

#include <string>

namespace hv::util::system {

// Opens a file of the effective user's own for appending, through a path that no other user can
// redirect. The path is walked a part at a time from "/" or the current folder, each folder held
// open, so nothing can be swapped between a check and its use. Every folder passed through, the first
// one included, is the user's or root's, and sticky when its group or everyone may write it; every
// symbolic link on the way is the user's or root's, as the kernel's protected_symlinks has it. The
// file is a regular file of the user's with one link; a new one is made readable by its user alone,
// and a symbolic link in its place is not followed.
class OwnFileOpener {
public:
    OwnFileOpener() = delete;

    // The open descriptor, closed on exec; -1 when the path leads anywhere else or cannot be opened.
    static int openForAppending(const std::string& path);
};

}  // namespace hv::util::system
