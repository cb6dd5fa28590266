#include "repostandin/TempHome.h"

#include <stdlib.h>

#include <fstream>
#include <stdexcept>
#include <vector>

namespace {

std::filesystem::path freshDirectory() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quillora-home-XXXXXX").string();
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) == nullptr) throw std::runtime_error("cannot create a temporary HOME");
    return buffer.data();
}

}  // namespace

TempHome::TempHome() : _dir(freshDirectory()), _home("HOME", _dir.string()) {}

TempHome::~TempHome() {
    std::error_code ignored;
    std::filesystem::remove_all(_dir, ignored);
}

std::filesystem::path TempHome::runFilePath() const {
    return _dir / ".local" / "share" / "quillora" / "run.toml";
}

void TempHome::writeRunFile(long pid, int requestPort, int publisherPort) const {
    writeRunFileText("[server]\npid = " + std::to_string(pid) +
                     "\nip = \"127.0.0.1\"\nport = " + std::to_string(requestPort) +
                     "\n\n[publisher]\nip = \"127.0.0.1\"\nport = " + std::to_string(publisherPort) + "\n");
}

void TempHome::writeRunFileText(const std::string& text) const {
    const auto file = runFilePath();
    std::filesystem::create_directories(file.parent_path());
    const auto temporary = file.string() + "_tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << text;
    }
    std::filesystem::rename(temporary, file);
}
