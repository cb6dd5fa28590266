#pragma once

#include <filesystem>
#include <optional>
#include <string>

// Points HOME at a fresh temporary directory for its lifetime, then restores HOME and removes the
// directory. Runs-file helpers write "<HOME>/.local/share/quillora/run.toml".
class TempHome {
public:
    TempHome();
    ~TempHome();
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    const std::filesystem::path& dir() const { return _dir; }
    std::filesystem::path runFilePath() const;

    // Writes the run file as the server does.
    void writeRunFile(long pid, int requestPort, int publisherPort) const;
    // Writes the run file with the given text, creating its directory.
    void writeRunFileText(const std::string& text) const;
    void removeRunFile() const;

private:
    std::filesystem::path _dir;
    std::optional<std::string> _previousHome;
};
