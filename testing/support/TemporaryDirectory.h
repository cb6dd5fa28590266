#pragma once

#include <filesystem>

namespace testsupport {

// A fresh, empty directory below the system's temporary directory, removed with its contents, also
// when SIGINT, SIGTERM or SIGHUP ends the program (InterruptCleanup).
class TemporaryDirectory {
public:
    TemporaryDirectory();
    ~TemporaryDirectory();
    TemporaryDirectory(const TemporaryDirectory&) = delete;
    TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

    const std::filesystem::path& path() const;

private:
    std::filesystem::path directory;
};

}  // namespace testsupport
