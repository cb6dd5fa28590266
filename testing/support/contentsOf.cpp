/*
 * Tests the path itself and not a link's target, so a dangling link gives an empty string, not
 * nothing.
 */
#include "testing/support/contentsOf.h"

#include <fstream>
#include <iterator>

namespace testsupport {

std::optional<std::string> contentsOf(const std::filesystem::path& path) {
    if (!std::filesystem::exists(std::filesystem::symlink_status(path))) return std::nullopt;
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace testsupport
