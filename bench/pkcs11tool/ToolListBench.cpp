// One run of "pkcs11-tool -L" as a host would start it, from exec to exit, with this module and one
// card in the repository, against the same run with SoftHSM's module and a throw-away token of its
// own in a temporary directory. Each iteration is one run of the tool; both must list slot 0.

#include <benchmark/benchmark.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "RepositoryFixture.h"
#include "testing/corvant/ChildProcess.h"
#include "testing/corvant/ServerProcess.h"
#include "testing/support/TemporaryDirectory.h"

namespace {

const std::filesystem::path tool = "/usr/bin/pkcs11-tool";
const std::filesystem::path softHsmUtility = "/usr/bin/softhsm2-util";
const std::string softHsmModule = "/usr/lib/softhsm/libsofthsm2.so";
constexpr int runs = 40;

// Runs the program to its end, its output in scratch/out; false when it fails or outlives the bound.
bool runToEnd(const std::filesystem::path& program, const std::vector<std::string>& arguments,
              const std::vector<std::string>& environment, const std::filesystem::path& scratch) {
    testsupport::ChildProcess child(program, arguments, environment, scratch / "out", scratch / "err");
    const auto status = child.waitForExit(std::chrono::seconds(30));
    return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
}

void timeListing(benchmark::State& state, const std::string& module,
                 const std::vector<std::string>& environment) {
    const testsupport::TemporaryDirectory scratch;
    for (auto _ : state) {
        if (!runToEnd(tool, {"--module", module, "-L"}, environment, scratch.path()) ||
            testsupport::readFile(scratch.path() / "out").find("Slot 0 ") == std::string::npos) {
            state.SkipWithError("pkcs11-tool -L failed or listed no slot");
            break;
        }
    }
}

void quilloraListing(benchmark::State& state) {
    const repobench::Repository repository(1);
    timeListing(state, QUILLORA_MODULE, {});
}

void softHsmListing(benchmark::State& state) {
    const testsupport::TemporaryDirectory store;
    const auto tokens = store.path() / "tokens";
    std::filesystem::create_directory(tokens);
    const auto configuration = store.path() / "softhsm2.conf";
    std::ofstream(configuration) << "directories.tokendir = " << tokens.string()
                                 << "\nobjectstore.backend = file\nlog.level = ERROR\n";
    const std::vector<std::string> environment{"SOFTHSM2_CONF=" + configuration.string()};
    if (!runToEnd(softHsmUtility,
                  {"--init-token", "--free", "--label", "bench", "--so-pin", "12345678", "--pin", "123456"},
                  environment, store.path())) {
        state.SkipWithError("softhsm2-util could not make the token");
        return;
    }
    timeListing(state, softHsmModule, environment);
}

}  // namespace

BENCHMARK(quilloraListing)
    ->Name("ToolList/quillora")
    ->Iterations(runs)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(softHsmListing)
    ->Name("ToolList/softhsm")
    ->Iterations(runs)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
