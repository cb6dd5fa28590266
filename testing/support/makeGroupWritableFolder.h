#pragma once

#include <sys/types.h>

#include <filesystem>

namespace testsupport {

// Makes the folder, the user's, with `group` as its group and writable by it; false when it could not.
bool makeGroupWritableFolder(const std::filesystem::path& folder, gid_t group);

}  // namespace testsupport
