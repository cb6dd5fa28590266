/*
 * Writes a sibling file, then renames it; the stream is a temporary, so it is flushed and closed
 * before the rename.
 */
#include "testing/support/replaceFile.h"

#include <fstream>

namespace testsupport {

void replaceFile(const std::filesystem::path& file, const std::string& text) {
    const std::filesystem::path temporary = file.string() + "_tmp";
    std::ofstream(temporary, std::ios::binary | std::ios::trunc) << text;
    std::filesystem::rename(temporary, file);
}

}  // namespace testsupport
