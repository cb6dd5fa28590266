#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

// What /proc/<pid>/stat says of a process.
struct ProcessStatus {
    std::string name;   // "pid (command)"
    std::string state;  // "R", "S", "T" (stopped), "Z" (ended, not reaped yet), ...
    pid_t group = 0;
};

// The status of the process of this /proc folder; nothing when it is gone.
std::optional<ProcessStatus> statusOf(const std::filesystem::path& process);

std::filesystem::path procOf(pid_t pid);

// "pid (command)" of each process that has not ended and for which `chosen` holds, given its /proc
// folder and status. An ended child whose parent ended before it waits for the system's first
// process to reap it, which takes its time in some containers: it counts as ended.
std::vector<std::string> processesWhere(
    const std::function<bool(const std::filesystem::path&, const ProcessStatus&)>& chosen);

}  // namespace testsupport
