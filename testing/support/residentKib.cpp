/*
 * Scans the status lines for the VmRSS one, where stol skips the padding and stops before the
 * unit.
 */
#include "testing/support/residentKib.h"

#include <fstream>
#include <string>

namespace testsupport {

long residentKib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

}  // namespace testsupport
