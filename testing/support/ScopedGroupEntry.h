#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "testing/support/TemporaryDirectory.h"

namespace testsupport {

// A group that this process alone knows while it lives: in a mount namespace of the process's own,
// a copy of the system's group file with one more entry lies over /etc/group; the system's file,
// and what every other process reads, stay as they were. Needs the right to make mount namespaces,
// which root has where `possible` says so, and a process with no other thread.
class ScopedGroupEntry {
public:
    // Whether this process may make one.
    static bool possible();

    // Adds an entry, with a gid no group has, that lists the members; raises std::runtime_error when
    // it cannot.
    explicit ScopedGroupEntry(const std::vector<std::string>& members);
    ~ScopedGroupEntry();
    ScopedGroupEntry(const ScopedGroupEntry&) = delete;
    ScopedGroupEntry& operator=(const ScopedGroupEntry&) = delete;

    gid_t gid() const { return gid_; }

private:
    TemporaryDirectory folder_;
    gid_t gid_;
};

}  // namespace testsupport
