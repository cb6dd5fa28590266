// Arbitrary bytes as the run file, read as a client reads it. The reader answers false or nothing
// for any content and raises nothing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "RepoClient/RunFile.h"

namespace {

std::filesystem::path home;
std::string runFilePath;

void removeHome() {
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
}

}  // namespace

// The run file lives below a HOME of the fuzzer's own.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char pattern[] = "/tmp/quillora-runfile-fuzz-XXXXXX";
    if (mkdtemp(pattern) == nullptr || setenv("HOME", pattern, 1) != 0) std::abort();
    home = pattern;
    std::atexit(removeHome);
    runFilePath = RunFile::path().toString();
    std::filesystem::create_directories(std::filesystem::path(runFilePath).parent_path());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    {
        std::ofstream file(runFilePath, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    int requestPort = 0;
    int publisherPort = 0;
    RunFile::readPorts(requestPort, publisherPort);
    RunFile::serverPid();
    return 0;
}
