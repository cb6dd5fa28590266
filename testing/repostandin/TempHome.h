#pragma once

#include <filesystem>
#include <string>

#include "testing/support/ScopedEnvironmentVariable.h"
#include "testing/support/TemporaryDirectory.h"

// Points HOME at a fresh temporary directory for its lifetime, then restores HOME and removes the
// directory. Its run-file helpers write "<HOME>/.local/share/quillora/run.toml".
class TempHome {
public:
    TempHome();
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    std::filesystem::path runFilePath() const;

    // Writes the run file as the server does.
    void writeRunFile(long pid, int requestPort, int publisherPort) const;
    // Writes the run file with the given text, creating its directory.
    void writeRunFileText(const std::string& text) const;

private:
    testsupport::TemporaryDirectory _dir;
    testsupport::ScopedEnvironmentVariable _home;
};
