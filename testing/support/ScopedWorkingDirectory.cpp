/*
 * Remembers the current directory, enters the given one and returns on destruction.
 */
#include "testing/support/ScopedWorkingDirectory.h"

#include <system_error>

namespace testsupport {

ScopedWorkingDirectory::ScopedWorkingDirectory(const std::filesystem::path& directory)
    : previous(std::filesystem::current_path()) {
    std::filesystem::current_path(directory);
}

ScopedWorkingDirectory::~ScopedWorkingDirectory() {
    // With an error_code a failed return does not throw out of the destructor.
    std::error_code ignored;
    std::filesystem::current_path(previous, ignored);
}

}  // namespace testsupport
