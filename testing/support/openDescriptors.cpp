/*
 * Counts directory entries; when a process asks about itself, the descriptor that the iteration
 * holds open is counted too.
 */
#include "testing/support/openDescriptors.h"

#include <filesystem>
#include <iterator>
#include <string>
#include <system_error>

namespace testsupport {

long openDescriptors(pid_t pid) {
    std::error_code error;
    const std::filesystem::directory_iterator entries("/proc/" + std::to_string(pid) + "/fd", error);
    if (error) return -1;
    return static_cast<long>(std::distance(begin(entries), end(entries)));
}

}  // namespace testsupport
