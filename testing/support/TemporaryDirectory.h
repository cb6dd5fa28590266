#pragma once

#include <filesystem>

namespace testsupport {

// A fresh, empty directory below the system's temporary directory, removed with its contents.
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
