// The module's two-call C_GetSlotList with its slots built, against the same reads sent bare over one
// socket to the same server. A poll reads 2R + 2N + 3 nodes (R readers, the server's own among them,
// N cards) and the list polls twice; what the module adds on top is a new client per poll, the card
// records, and matching and refreshing the slots. Also the list without a run file, which must open
// no socket. Prints the list's time as a multiple of the bare reads' (target: at most 1.5), and what
// the server takes to accept a new connection, which each poll opens. Last, the process's resident
// memory and its heap in use after 100 and after 10,000 calls of the list, which must not grow.

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <p11-kit/pkcs11.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "P11/front/LibraryExports.h"
#include "RepositoryFixture.h"
#include "testing/support/ScopedEnvironmentVariable.h"
#include "testing/support/TemporaryDirectory.h"
#include "testing/support/residentKib.h"

namespace {

using namespace repobench;

std::size_t openDescriptors() {
    const std::filesystem::directory_iterator entries("/proc/self/fd");
    return static_cast<std::size_t>(std::distance(begin(entries), end(entries)));
}

bool listSlotsTwice(std::size_t expected) {
    CK_ULONG count = 0;
    if (C_GetSlotList(CK_FALSE, nullptr, &count) != CKR_OK) return false;
    std::vector<CK_SLOT_ID> slots(count);
    return C_GetSlotList(CK_FALSE, slots.data(), &count) == CKR_OK && count == expected;
}

// The list, timed with the library initialised and its slots already built.
void timeSlotList(benchmark::State& state, std::size_t expected) {
    C_Initialize(nullptr);
    if (!listSlotsTwice(expected)) state.SkipWithError("wrong slot list");
    for (auto _ : state) {
        if (!listSlotsTwice(expected)) {
            state.SkipWithError("wrong slot list");
            break;
        }
    }
    C_Finalize(nullptr);
}

std::vector<std::string> pollSubjects(Repository& repository) {
    std::vector<std::string> subjects = repository.readerSubjects();
    const std::vector<std::string> cards = repository.subjectsRead();
    subjects.insert(subjects.end(), cards.begin(), cards.end());
    return subjects;
}

void BM_SlotList(benchmark::State& state) {
    const auto cards = static_cast<int>(state.range(0));
    Repository repository(cards);
    timeSlotList(state, static_cast<std::size_t>(cards));
    state.counters["requests"] = static_cast<double>(2 * pollSubjects(repository).size());
}

void BM_BareReads(benchmark::State& state) {
    Repository repository(static_cast<int>(state.range(0)));
    Exchanges exchanges = recordExchanges(pollSubjects(repository));
    const Exchanges once = exchanges;
    exchanges.insert(exchanges.end(), once.begin(), once.end());
    sendRequests(state, serverEndpoint(), exchanges);
}

// A bare socket's connection to the server and its first read, against that read on an open socket.
void BM_BareNewConnection(benchmark::State& state) {
    Repository repository(1);
    const Exchanges read = recordExchanges({"/cards"});
    for (auto _ : state) {
        auto requester = socketOf(zmq::socket_type::req);
        requester.connect(serverEndpoint());
        requester.send(zmq::buffer(read.front().first), zmq::send_flags::none);
        zmq::message_t reply;
        (void)requester.recv(reply, zmq::recv_flags::none);
    }
}

void BM_BareRead(benchmark::State& state) {
    Repository repository(1);
    sendRequests(state, serverEndpoint(), recordExchanges({"/cards"}));
}

void BM_SlotListWithoutRunFile(benchmark::State& state) {
    server();
    const testsupport::TemporaryDirectory home;
    const testsupport::ScopedEnvironmentVariable noRunFile("HOME", home.path().string());
    const std::size_t before = openDescriptors();
    timeSlotList(state, 0);
    state.counters["sockets"] = static_cast<double>(openDescriptors() - before);
}

// What the allocator hands out and has not got back: growth here is a leak, whereas resident
// memory also grows as the heap fragments.
std::size_t heapInUseKibibytes() {
    const struct mallinfo2 heap = mallinfo2();
    return (heap.uordblks + heap.hblkhd) / 1024;
}

bool listRepeatedly(int calls) {
    for (int call = 0; call < calls; call += 2)
        if (!listSlotsTwice(1)) return false;
    return true;
}

void BM_SlotListResidentMemory(benchmark::State& state) {
    Repository repository(1);
    C_Initialize(nullptr);
    for (auto _ : state) {
        const bool listed = listRepeatedly(100);
        state.counters["rss_after_100_kB"] = static_cast<double>(testsupport::residentKib(::getpid()));
        state.counters["heap_after_100_kB"] = static_cast<double>(heapInUseKibibytes());
        if (!listed || !listRepeatedly(10000 - 100)) {
            state.SkipWithError("wrong slot list");
            break;
        }
        state.counters["rss_after_10000_kB"] = static_cast<double>(testsupport::residentKib(::getpid()));
        state.counters["heap_after_10000_kB"] = static_cast<double>(heapInUseKibibytes());
    }
    C_Finalize(nullptr);
}

// Keeps the real time per iteration of every run, for the ratios at the end.
class TimesReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) times[run.benchmark_name()] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }

    std::map<std::string, double> times;
};

}  // namespace

BENCHMARK(BM_SlotList)->Arg(1)->Arg(8)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareReads)->Arg(1)->Arg(8)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareNewConnection)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareRead)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SlotListWithoutRunFile)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SlotListResidentMemory)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    TimesReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf(
        "\nTwo-call C_GetSlotList as a multiple of the same reads sent bare (target: at most 1.5):\n");
    for (const char* cards : {"1", "8"}) {
        const auto list = reporter.times.find(std::string("BM_SlotList/") + cards + "/real_time");
        const auto bare = reporter.times.find(std::string("BM_BareReads/") + cards + "/real_time");
        if (list == reporter.times.end() || bare == reporter.times.end()) continue;
        std::printf("  %s card(s): %8.1f us / %8.1f us = %.2f\n", cards, list->second, bare->second,
                    list->second / bare->second);
    }
    const auto connection = reporter.times.find("BM_BareNewConnection/real_time");
    const auto read = reporter.times.find("BM_BareRead/real_time");
    if (connection != reporter.times.end() && read != reporter.times.end()) {
        std::printf(
            "A new connection costs the server %.1f us more than a read on an open one; the list opens "
            "two.\n",
            connection->second - read->second);
    }
    benchmark::Shutdown();
    return 0;
}
