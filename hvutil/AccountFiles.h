#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace hv::util::system {

// The local account files, the password file and the group file, read whole on streams of their
// own. The C library's walks of the user and group databases share one cursor in a process, which
// the application around the module may be walking too; these reads move no state of the process.
class AccountFiles {
public:
    struct PasswordEntry {
        std::string name;
        uid_t uid;
        gid_t primaryGroup;
    };
    struct GroupEntry {
        std::vector<std::string> members;
    };

    // Other files than the system's serve tests.
    explicit AccountFiles(std::string passwordFile = "/etc/passwd", std::string groupFile = "/etc/group");

    // Every entry of the password file; nothing when the file cannot be read whole, or an entry is
    // too long to take.
    std::optional<std::vector<PasswordEntry>> passwordEntries() const;
    // Every entry of the group file with the gid: one, unless the gid was given twice. Nothing when
    // the file cannot be read whole, or an entry is too long to take.
    std::optional<std::vector<GroupEntry>> groupEntries(gid_t group) const;

private:
    std::string passwordFile_;
    std::string groupFile_;
};

}  // namespace hv::util::system
