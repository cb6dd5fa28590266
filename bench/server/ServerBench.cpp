// Round trips through the running server against a bare reply socket that echoes the same text,
// each in its own process; prints the server's median round trip as a multiple of the bare one.
#include <benchmark/benchmark.h>
#include <leveldb/db.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Protocol/zmq/RequestClient.h"
#include "testing/corvant/ChildProcess.h"
#include "testing/corvant/ServerProcess.h"
#include "testing/support/TemporaryDirectory.h"

namespace {
using Clock = std::chrono::steady_clock;
constexpr int roundTrips = 2000;
constexpr std::chrono::seconds replyBound{10};
// The text around the padding takes 10 characters, 8 before and 2 after, so 390 fillers make a
// JSON object of exactly 400 bytes.
const std::string value400 = R"({"pad":")" + std::string(400 - 10, 'v') + R"("})";
const std::string ping = R"({"id":1,"jsonrpc":"2.0","method":"ping"})";
// The subject is the node that the Processes constructor creates; it has to exist before this read
// is timed.
const std::string readStored =
    R"({"id":1,"jsonrpc":"2.0","method":"read","params":{"subject":"/cards/stored"}})";

// Puts the 400-byte object in as raw JSON, not as a quoted string, and numbers the subject so that
// each n names a node of its own: 7 gives /cards/c7.
std::string createRequest(long n) {
    return R"({"id":1,"jsonrpc":"2.0","method":"create","params":{"data":)" + value400 +
           R"(,"subject":"/cards/c)" + std::to_string(n) + R"("}})";
}

// The server and the echo, started once for the whole run and stopped at its end.
class Processes {
public:
    Processes() {
        server.configure(testsupport::ServerProcess::without(
            testsupport::ServerProcess::standardProperties(server.directory()),
            "logging.loggers.root.level"));
        server.start();
        if (!server.waitForFile(server.runFile())) throw std::runtime_error("server did not start");
        serverPort = server.requestPort();

        const auto portFile = scratch.path() / "echo.port";
        echo = std::make_unique<testsupport::ChildProcess>(
            ECHO_SERVER, std::vector<std::string>{portFile.string()}, std::vector<std::string>{},
            scratch.path() / "echo.out", scratch.path() / "echo.err");
        const auto deadline = Clock::now() + std::chrono::seconds(30);
        // The echo process writes its port to a temporary name and renames it, so once this file
        // exists the port in it is complete.
        while (!std::filesystem::exists(portFile) && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        echoPort = std::stoi(testsupport::readFile(portFile));

        // Stores the node for the read benchmarks before any timing starts.
        zmqlayer::RequestClient client(serverPort, replyBound);
        client.request(R"({"id":1,"jsonrpc":"2.0","method":"create","params":{"data":)" + value400 +
                       R"(,"subject":"/cards/stored"}})");
    }

    // Where a plain LevelDB database goes: the file system of the server's store.
    std::filesystem::path plainStore() const { return server.directory() / "plain"; }

    // Members are destroyed in reverse order: the echo process goes before the scratch directory
    // that holds its port and output files, and the server goes last.
    testsupport::ServerProcess server;
    testsupport::TemporaryDirectory scratch;
    std::unique_ptr<testsupport::ChildProcess> echo;
    int serverPort = 0;
    int echoPort = 0;
};

// The first benchmark to call this starts both processes. The call comes before the timed loop, so
// the start-up does not count as a round trip.
Processes& processes() {
    static Processes started;
    return started;
}

// Times every iteration of `step`, reports the median in microseconds.
template <class Step>
void timeRoundTrips(benchmark::State& state, Step step) {
    // Room for all the round trips is reserved up front, so the vector does not reallocate between
    // measurements.
    std::vector<double> times;
    times.reserve(roundTrips);
    for (auto _ : state) {
        const auto start = Clock::now();
        // A failed step ends the run before the median counter is set, which also keeps the run
        // out of the final comparison.
        if (!step()) {
            state.SkipWithError("no reply");
            return;
        }
        times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    // Puts just the middle element in its sorted place, which is cheaper than a full sort. With
    // 2000 times that is index 1000, the upper of the two middle values.
    std::nth_element(times.begin(), times.begin() + times.size() / 2, times.end());
    const double median = times[times.size() / 2];
    state.counters["median_us"] = median;
}

// The client is made before the loop and reused, so a step covers one request and its reply but
// not the creation of the client.
void request(benchmark::State& state, int port, const std::string& text) {
    zmqlayer::RequestClient client(port, replyBound);
    timeRoundTrips(state, [&] { return client.request(text).has_value(); });
}

void serverPing(benchmark::State& state) { request(state, processes().serverPort, ping); }
void echoPing(benchmark::State& state) { request(state, processes().echoPort, ping); }
void serverRead(benchmark::State& state) { request(state, processes().serverPort, readStored); }
void echoRead(benchmark::State& state) { request(state, processes().echoPort, readStored); }

void serverCreate(benchmark::State& state) {
    zmqlayer::RequestClient client(processes().serverPort, replyBound);
    long n = 0;
    timeRoundTrips(state, [&] {
        // Each create needs a fresh subject, hence the increment per call.
        const auto reply = client.request(createRequest(n++));
        // A reply alone is not enough here: a JSON-RPC error has no "result" member, so a refused
        // create stops the run instead of being timed as a stored one.
        return reply && reply->find(R"("result")") != std::string::npos;
    });
}

// The bare counterpart of a create: an echo round trip with the same request text, followed by a
// synced write of the same 400-byte value to a plain LevelDB database. That database lies under
// the server's directory, so both sides write to the same file system.
void echoCreateAndSyncedPut(benchmark::State& state) {
    zmqlayer::RequestClient client(processes().echoPort, replyBound);
    leveldb::Options options;
    options.create_if_missing = true;
    leveldb::DB* handle = nullptr;
    if (!leveldb::DB::Open(options, processes().plainStore().string(), &handle).ok()) {
        state.SkipWithError("cannot open the plain store");
        return;
    }
    // Open hands over a raw pointer that the caller owns; from here on the database is closed on
    // every way out.
    const std::unique_ptr<leveldb::DB> db(handle);
    leveldb::WriteOptions synced;
    // Makes Put wait until the write has been flushed to storage, instead of returning once the
    // operating system has it.
    synced.sync = true;
    long n = 0;
    timeRoundTrips(state, [&] {
        // Uses n without advancing it; the increment comes in the Put below, so request and key
        // carry the same number. The Put runs only after the echo has replied, which keeps the two
        // costs in sequence.
        const std::string text = createRequest(n);
        return client.request(text).has_value() &&
               db->Put(synced, "/cards/c" + std::to_string(n++), value400).ok();
    });
}

// Keeps the median round trip of every run so that the pairs can be compared at the end.
class MedianReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            const auto median = run.counters.find("median_us");
            // The function name leaves out suffixes such as the iteration count, so the key is the
            // plain registered name, for example "Server/ping". A later run of the same name
            // replaces the value.
            if (median != run.counters.end()) medians[run.run_name.function_name] = median->second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }

    std::map<std::string, double> medians;
};

// The title is what gets printed; the other two must equal the names registered in main, or the
// pair is not found and stays out of the table.
struct Pair {
    const char* title;
    const char* server;
    const char* bare;
};
const std::vector<Pair> pairs{
    {"ping", "Server/ping", "Echo/ping"},
    {"read of a 400-byte node", "Server/read", "Echo/read"},
    {"create, synced store", "Server/create", "Echo+syncedPut/create"},
};
}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::pair<const char*, void (*)(benchmark::State&)>> bodies{
        {"Server/ping", serverPing},     {"Echo/ping", echoPing},
        {"Server/read", serverRead},     {"Echo/read", echoRead},
        {"Server/create", serverCreate}, {"Echo+syncedPut/create", echoCreateAndSyncedPut},
    };
    // The fixed iteration count gives each median the same number of samples. Real time is used
    // because most of a round trip is spent waiting for another process, which this process's CPU
    // time would not show.
    for (const auto& [name, body] : bodies)
        benchmark::RegisterBenchmark(name, body)
            ->Iterations(roundTrips)
            ->UseRealTime()
            ->Unit(benchmark::kMicrosecond);
    benchmark::Initialize(&argc, argv);
    MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto& medians = reporter.medians;
    std::printf("\nServer median round trip as a multiple of the bare one (target: at most 1.3):\n");
    for (const Pair& pair : pairs) {
        const auto server = medians.find(pair.server);
        const auto bare = medians.find(pair.bare);
        // A command-line filter or a failed run can leave one side without a median; the pair is
        // then skipped.
        if (server == medians.end() || bare == medians.end()) continue;
        // A server median of 120 us against a bare one of 100 us prints as 1.20. The target in the
        // heading is only printed and does not affect the exit status.
        std::printf("  %-28s %6.1f us / %6.1f us = %.2f\n", pair.title, server->second, bare->second,
                    server->second / bare->second);
    }
    benchmark::Shutdown();
    return 0;
}
