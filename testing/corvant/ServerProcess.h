#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "testing/corvant/ChildProcess.h"
#include "testing/support/TemporaryDirectory.h"

namespace testsupport {

// The server program run as a child process from a temporary directory T of its own: T/Corvant
// links to the built binary, with T/Corvant.properties beside it; HOME is T/home and XDG_DATA_HOME
// is T/xdg; standard output and error go to files in T. The child is killed, if still running,
// when this object ends, whatever the test's outcome.
class ServerProcess {
public:
    // Generous bounds, for hang detection only.
    static constexpr std::chrono::seconds startBound{30};
    static constexpr std::chrono::seconds exitBound{30};

    // The configuration every test starts from: a log file channel at trace level, the run file
    // in T/run, the store in T/db and no connectors.
    static std::vector<std::string> standardProperties(const std::filesystem::path& directory);

    // The lines without the one that sets `key`.
    static std::vector<std::string> without(std::vector<std::string> lines, const std::string& key);

    ServerProcess();
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    const std::filesystem::path& directory() const;
    std::filesystem::path runFile() const;  // T/run/run.toml
    std::filesystem::path logFile() const;  // T/log.txt

    // Writes T/Corvant.properties from these lines.
    void configure(const std::vector<std::string>& lines) const;
    // Writes the standard configuration followed by the extra lines.
    void configureWith(const std::vector<std::string>& extraLines) const;

    // Starts the program with these arguments. Started as the other user, the program runs from a
    // copy in T, and T with everything in it becomes that user's.
    void start(const std::vector<std::string>& arguments = {},
               ChildProcess::User user = ChildProcess::User::ThisOne);
    pid_t pid() const;
    void signal(int number) const;

    // Polls until the file exists; false when the bound passes or the child ended first.
    bool waitForFile(const std::filesystem::path& file, std::chrono::milliseconds bound = startBound);
    // The child's wait status, or nothing when it did not end within the bound.
    std::optional<int> waitForExit(std::chrono::milliseconds bound = exitBound);

    std::string standardOutput() const;
    std::string standardError() const;
    std::string log() const;
    // Standard error and the log, for the message of a failed check.
    std::string report() const;

    // The two ports of the run file, read once it exists.
    int requestPort() const;
    int publisherPort() const;

private:
    void handOverToOtherUser() const;

    TemporaryDirectory _directory;
    std::unique_ptr<ChildProcess> _child;
};

// The whole text of a file; empty when it cannot be read.
std::string readFile(const std::filesystem::path& file);

}  // namespace testsupport
