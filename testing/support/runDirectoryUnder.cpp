/*
 * Only composes the path and creates nothing: /home/u gives /home/u/.local/share/quillora.
 */
#include "testing/support/runDirectoryUnder.h"

namespace testsupport {

std::filesystem::path runDirectoryUnder(const std::filesystem::path& home) {
    return home / ".local" / "share" / "quillora";
}

}  // namespace testsupport
