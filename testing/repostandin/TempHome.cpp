/*
 * Redirects HOME to a temporary directory and writes the run file below it, building its text from
 * a process id and two ports.
 */
#include "repostandin/TempHome.h"

#include "testing/support/replaceFile.h"
#include "testing/support/runDirectoryUnder.h"

// The directory is declared before the variable, so it exists when HOME is set and is removed only
// after HOME is restored.
TempHome::TempHome() : _home("HOME", _dir.path().string()) {}

std::filesystem::path TempHome::runFilePath() const {
    return testsupport::runDirectoryUnder(_dir.path()) / "run.toml";
}

void TempHome::writeRunFile(long pid, int requestPort, int publisherPort) const {
    writeRunFileText("[server]\npid = " + std::to_string(pid) +
                     "\nip = \"127.0.0.1\"\nport = " + std::to_string(requestPort) +
                     "\n\n[publisher]\nip = \"127.0.0.1\"\nport = " + std::to_string(publisherPort) + "\n");
}

void TempHome::writeRunFileText(const std::string& text) const {
    const auto file = runFilePath();
    std::filesystem::create_directories(file.parent_path());
    testsupport::replaceFile(file, text);
}
