#pragma once

#include <filesystem>
#include <string>

namespace testsupport {

// Writes the text to a file beside `file` and renames it over `file`, as the server writes its run
// file, so a reader sees the old text or the new one and never a part of it.
void replaceFile(const std::filesystem::path& file, const std::string& text);

}  // namespace testsupport
