/*
 * Names the running process through a chain of fallbacks, in which the executable's path is the
 * usual answer because the display name lookup returns null.
 */
#include "RepoClient/ProcessIdentity.h"

#include <unistd.h>

#include <array>

const char* appkit_appName(unsigned int) { return nullptr; }

std::string ProcessIdentity::name() {
    if (const char* appName = appkit_appName(static_cast<unsigned int>(getpid()))) return appName;
    std::string exe = executablePath();
    return exe.empty() ? "get_calling_process_name_A" : exe;
}

unsigned int ProcessIdentity::pid() { return 0; }

std::string ProcessIdentity::executablePath() {
    std::array<char, 4096> buffer{};
    const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
    // readlink cuts a long path silently and adds no terminator, so a completely filled buffer
    // counts as cut off.
    if (length <= 0 || static_cast<std::size_t>(length) >= buffer.size()) return {};
    return std::string(buffer.data(), static_cast<std::size_t>(length));
}
