/*
 * Lists the running processes that a caller's condition accepts, by reading the stat file under
 * each entry of /proc; entries without a readable one are passed over.
 */
#include "testing/corvant/processesWhere.h"

#include <sstream>

#include "testing/corvant/ServerProcess.h"

namespace testsupport {

std::optional<ProcessStatus> statusOf(const std::filesystem::path& process) {
    const std::string stat = readFile(process / "stat");
    // The command may itself hold spaces and parentheses, so the last ")" ends it: "42 (a) b) S 1
    // 42" gives the name "42 (a) b)", state "S" and group 42.
    const std::size_t end = stat.rfind(')');
    if (end == std::string::npos) return std::nullopt;
    ProcessStatus status;
    status.name = stat.substr(0, end + 1);
    std::istringstream fields(stat.substr(end + 1));
    pid_t parent = 0;
    fields >> status.state >> parent >> status.group;
    return status;
}

std::filesystem::path procOf(pid_t pid) { return "/proc/" + std::to_string(pid); }

std::vector<std::string> processesWhere(
    const std::function<bool(const std::filesystem::path&, const ProcessStatus&)>& chosen) {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::optional<ProcessStatus> status = statusOf(entry.path());
        if (status && status->state != "Z" && chosen(entry.path(), *status)) found.push_back(status->name);
    }
    return found;
}

}  // namespace testsupport
