#pragma once

#include <filesystem>

namespace testsupport {

// Where the server writes its run file "run.toml" for a user whose HOME is `home`, and where every
// client looks for it.
std::filesystem::path runDirectoryUnder(const std::filesystem::path& home);

}  // namespace testsupport
