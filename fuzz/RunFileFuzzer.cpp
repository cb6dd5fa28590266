// Arbitrary bytes as the run file, read as a client reads it. The reader answers false or nothing
// for any content and raises nothing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "RepoClient/RunFile.h"
#include "testing/support/InterruptCleanup.h"

namespace {

std::filesystem::path home;
std::string runFilePath;

void removeHome() { testsupport::InterruptCleanup::instance().removeDirectory(home); }

}  // namespace

// The run file lives below a HOME of the fuzzer's own, which goes at the end of the run, also when a
// stop signal ends it: libFuzzer ends an interrupted run without the program's exit handlers, and
// leaves the stop signals to handlers that are in place before its own, as the interruption
// cleanup's are once it has made the folder.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    home = testsupport::InterruptCleanup::instance().makeDirectory(std::filesystem::temp_directory_path() /
                                                                   "quillora-runfile-fuzz-XXXXXX");
    if (setenv("HOME", home.c_str(), 1) != 0) std::abort();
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
