// The road of a signature, end to end, with the server and the companion (approving with a session
// authorisation) as child processes and the signing service in this process, answering at once.
// Pauses between polls are 10 ms. Two roads, timed alike: `signatureRoad` from placing a signature
// request with a repository client to the return of the wait for its result, and `moduleSign`
// from C_SignInit to the return of C_Sign through the PKCS#11 module loaded as an application
// loads it. Two cases each: the service reports the transaction done at the first poll (no pause),
// and pending once, then done (one 10 ms pause). Each repetition is one signature; the aggregates
// give median, p90 and max of the road, the pauses taken and the overhead (road minus pauses), and
// for `moduleSign` the road split into the module's, the connector's and the repository's parts.

#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <p11-kit/pkcs11.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "ChangeStamps.h"
#include "FakeSigningService.h"
#include "RepoClient/RepoClient.h"
#include "testing/signingroad/EnrolledRoad.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr auto pause = 10ms;
constexpr int repetitions = 30;

// Named stretches of one road, in seconds.
using Stretches = std::map<std::string, double>;

double seconds(std::chrono::steady_clock::duration duration) {
    return std::chrono::duration<double>(duration).count();
}

testsupport::EnrolledRoad::Settings roadSettings() {
    testsupport::EnrolledRoad::Settings settings;
    settings.firstPause = pause;
    settings.nextPause = pause;
    settings.useCounter = 1000000;
    return settings;
}

// The fake service, the server with the enrolled card, the signing companion, a client and the
// module with a session on the card.
class Road {
public:
    Road()
        : enrolled(roadSettings()),
          fake(enrolled.service()),
          card(enrolled.card()),
          client(RepoClient::create()) {
        if (!client) throw std::runtime_error("no repository client");
        openModule();
    }

    ~Road() {
        if (p11 != nullptr) p11->C_Finalize(nullptr);
        if (module != nullptr) dlclose(module);
        json stopped;
        client->send_request(RepoClient::get_id(), "shutdown", json::object(), stopped);
        enrolled.road().server().waitForExit();
    }

    // One signature; its road in seconds, or a negative value when it did not end "done".
    double sign(const std::vector<int>& pollStates, Stretches&) {
        fake.model().setPollStates("acc1", pollStates);
        const std::vector<std::uint8_t> hash(32, 0x5a);
        const auto start = std::chrono::steady_clock::now();
        std::string requestPath;
        json node;
        if (!client->CreateSignatureRequest(card, card.keys[0].keyId,
                                            static_cast<tavrel::CryptoMechanism>(0x40), "bench", hash,
                                            requestPath) ||
            !client->GetSignature(requestPath, node) || node["data"]["state"] != "done")
            return -1;
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }

    // One signature through the module; its road in seconds, or a negative value when it failed.
    // The road is split by the arrival of the changes here: the module's part runs from the call to
    // the request's creation and from the request's final update to the return, the connector's
    // from the sign transaction's creation to its final update; the repository has the rest.
    double signThroughModule(const std::vector<int>& pollStates, Stretches& stretches) {
        fake.model().setPollStates("acc1", pollStates);
        CK_MECHANISM mechanism{CKM_SHA256_RSA_PKCS, nullptr, 0};
        CK_BYTE data[] = {'b', 'e', 'n', 'c', 'h'};
        std::vector<CK_BYTE> signature(256);
        CK_ULONG length = signature.size();
        stamps.clear();
        const auto start = std::chrono::steady_clock::now();
        if (p11->C_SignInit(session, &mechanism, privateKey) != CKR_OK ||
            p11->C_Sign(session, data, sizeof data, signature.data(), &length) != CKR_OK)
            return -1;
        const auto end = std::chrono::steady_clock::now();
        // The module deleted the request before it returned: once the removal is here, so is
        // every change before it.
        if (!stamps.waitFor(request, "removal", 5s)) return -1;
        const auto requestCreated = stamps.first(request, "creation");
        const auto requestAnswered = stamps.last(request, "update");
        const auto transactionCreated = stamps.first(transaction, "creation");
        const auto transactionEnded = stamps.last(transaction, "update");
        if (!requestCreated || !requestAnswered || !transactionCreated || !transactionEnded) return -1;
        const double total = seconds(end - start);
        stretches["module"] = seconds(*requestCreated - start) + seconds(end - *requestAnswered);
        stretches["connector"] = seconds(*transactionEnded - *transactionCreated);
        stretches["repository"] = total - stretches["module"] - stretches["connector"];
        return total;
    }

private:
    // Loads the module, initialises it and opens a session on the card's slot with its private key.
    void openModule() {
        module = dlopen(testsupport::SignatureRoad::modulePath().c_str(), RTLD_NOW | RTLD_LOCAL);
        if (module == nullptr) throw std::runtime_error(dlerror());
        const auto getFunctionList =
            reinterpret_cast<CK_C_GetFunctionList>(dlsym(module, "C_GetFunctionList"));
        CK_SLOT_ID slot = 0;
        CK_ULONG count = 1;
        CK_OBJECT_CLASS privateKeyClass = CKO_PRIVATE_KEY;
        CK_ATTRIBUTE byClass{CKA_CLASS, &privateKeyClass, sizeof privateKeyClass};
        if (getFunctionList == nullptr || getFunctionList(&p11) != CKR_OK ||
            p11->C_Initialize(nullptr) != CKR_OK || p11->C_GetSlotList(CK_TRUE, &slot, &count) != CKR_OK ||
            count != 1 ||
            p11->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &session) != CKR_OK ||
            p11->C_FindObjectsInit(session, &byClass, 1) != CKR_OK ||
            p11->C_FindObjects(session, &privateKey, 1, &count) != CKR_OK || count != 1 ||
            p11->C_FindObjectsFinal(session) != CKR_OK)
            throw std::runtime_error("the module did not open the card's key");
    }

    testsupport::EnrolledRoad enrolled;
    fake::FakeSigningService& fake;
    CardData card;
    std::shared_ptr<RepoClient> client;
    ChangeStamps stamps;
    const std::regex request{"^/cards/c1/signatures/[0-9]+$"};
    const std::regex transaction{"^/cards/c1/sign_transactions/[0-9]+$"};
    void* module = nullptr;
    CK_FUNCTION_LIST_PTR p11 = nullptr;
    CK_SESSION_HANDLE session = 0;
    CK_OBJECT_HANDLE privateKey = 0;
};

std::unique_ptr<Road> road;

// Times one road per iteration; `sign` gives its seconds, negative on failure, and the stretches
// it can tell apart, which become counters "<name>_ms" beside the whole road's.
void timeRoad(benchmark::State& state, double (Road::*sign)(const std::vector<int>&, Stretches&),
              const std::vector<int>& pollStates, std::chrono::milliseconds pauses) {
    const double pausesSeconds = std::chrono::duration<double>(pauses).count();
    double total = 0;
    Stretches stretchTotals;
    for (auto _ : state) {
        Stretches stretches;
        const double seconds = (road.get()->*sign)(pollStates, stretches);
        if (seconds < 0) {
            state.SkipWithError("the signature did not end done");
            return;
        }
        state.SetIterationTime(seconds);
        total += seconds;
        for (const auto& [name, stretch] : stretches) stretchTotals[name] += stretch;
    }
    const auto iterations = static_cast<double>(state.iterations());
    state.counters["pauses_ms"] = pausesSeconds * 1000;
    state.counters["overhead_ms"] = (total / iterations - pausesSeconds) * 1000;
    for (const auto& [name, stretch] : stretchTotals)
        state.counters[name + "_ms"] = stretch / iterations * 1000;
}

void signatureRoad(benchmark::State& state, std::vector<int> pollStates, std::chrono::milliseconds pauses) {
    timeRoad(state, &Road::sign, pollStates, pauses);
}

void moduleSign(benchmark::State& state, std::vector<int> pollStates, std::chrono::milliseconds pauses) {
    timeRoad(state, &Road::signThroughModule, pollStates, pauses);
}

double percentile90(const std::vector<double>& values) {
    std::vector<double> sorted = values;
    std::sort(sorted.begin(), sorted.end());
    return sorted[static_cast<std::size_t>(0.9 * static_cast<double>(sorted.size() - 1) + 0.5)];
}

void configure(benchmark::internal::Benchmark* benchmark) {
    benchmark->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1)
        ->Repetitions(repetitions)
        ->ComputeStatistics("p90", percentile90)
        ->ComputeStatistics(
            "max",
            [](const std::vector<double>& values) { return *std::max_element(values.begin(), values.end()); })
        ->ReportAggregatesOnly(true);
}

BENCHMARK_CAPTURE(signatureRoad, done_at_first_poll, std::vector<int>{4}, 0ms)->Apply(configure);
BENCHMARK_CAPTURE(signatureRoad, pending_once_then_done, std::vector<int>{1, 4}, pause)->Apply(configure);
BENCHMARK_CAPTURE(moduleSign, done_at_first_poll, std::vector<int>{4}, 0ms)->Apply(configure);
BENCHMARK_CAPTURE(moduleSign, pending_once_then_done, std::vector<int>{1, 4}, pause)->Apply(configure);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    try {
        road = std::make_unique<Road>();
    } catch (const std::exception& e) {
        std::cerr << e.what() << '\n';
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    road.reset();
    return 0;
}
