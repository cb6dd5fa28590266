/*
 * Opens the folder to the group only once that group is set; chmod, unlike mkdir, ignores the
 * umask.
 */
#include "testing/support/makeGroupWritableFolder.h"

#include <sys/stat.h>
#include <unistd.h>

namespace testsupport {

bool makeGroupWritableFolder(const std::filesystem::path& folder, gid_t group) {
    return ::mkdir(folder.c_str(), 0700) == 0 &&
           ::chown(folder.c_str(), static_cast<uid_t>(-1), group) == 0 && ::chmod(folder.c_str(), 0770) == 0;
}

}  // namespace testsupport
