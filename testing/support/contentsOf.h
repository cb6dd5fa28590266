#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace testsupport {

// The contents of the file at the path, read through a link standing there; nothing when nothing
// stands there, not even a link.
std::optional<std::string> contentsOf(const std::filesystem::path& path);

}  // namespace testsupport
