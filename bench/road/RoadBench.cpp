// The server's part of a signature, end to end: from placing a signature request to the return of
// the wait for its result, with the server and the companion (approving with a session
// authorisation) as child processes and the signing service in this process, answering at once.
// Pauses between polls are 10 ms. Two cases: the service reports the transaction done at the
// first poll (no pause), and pending once, then done (one 10 ms pause). Each repetition is one
// signature; the aggregates give median and p90 of the road, the pauses taken and the overhead
// (road minus pauses).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "FakeSigningService.h"
#include "RepoClient/RepoClient.h"
#include "RsaKey.h"
#include "testing/signingroad/SignatureRoad.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr auto pause = 10ms;
constexpr int repetitions = 30;

// The fake service, the server with the enrolled card, the signing companion and a client.
class Road {
public:
    Road() {
        fake::FakeAccount account;
        account.id = "acc1";
        account.keys = {fake::FakeKey{"a1b2c3", std::make_shared<fake::RsaKey>(2048)}};
        account.keys[0].useCounter = 1000000;
        fake.model().addAccount(account);
        fake.model().addOneTimeToken("acc1", "enrol-token");
        fake.model().addSessionToken("acc1", "s1");
        road = std::make_unique<testsupport::SignatureRoad>(testsupport::SignatureRoad::Settings{
            "http://127.0.0.1:" + std::to_string(fake.port()) + "/", pause, pause, "information"});
        if (!road->started() || !road->enroll("c1", "/providers/Tavrel", "acc1", "enrol-token") ||
            !road->startSigner({"--auth", "STT s1"}))
            throw std::runtime_error("the road did not start:\n" + road->report());
        client = RepoClient::create();
        const std::vector<CardData> cards = client ? client->get_card_data(false) : std::vector<CardData>{};
        if (cards.size() != 1 || cards[0].keys.empty()) throw std::runtime_error("no enrolled card");
        card = cards[0];
    }

    ~Road() {
        json stopped;
        client->send_request(RepoClient::get_id(), "shutdown", json::object(), stopped);
        road->server().waitForExit();
    }

    // One signature; its road in seconds, or a negative value when it did not end "done".
    double sign(const std::vector<int>& pollStates) {
        fake.model().setPollStates("acc1", pollStates);
        const std::vector<std::uint8_t> hash(32, 0x5a);
        const auto start = std::chrono::steady_clock::now();
        std::string requestPath;
        json node;
        if (!client->CreateSignatureRequest(card, card.keys[0].keyId, static_cast<tavrel::CryptoMechanism>(0x40),
                                            "bench", hash, requestPath) ||
            !client->GetSignature(requestPath, node) || node["data"]["state"] != "done")
            return -1;
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }

private:
    fake::FakeSigningService fake;
    std::unique_ptr<testsupport::SignatureRoad> road;
    std::shared_ptr<RepoClient> client;
    CardData card;
};

std::unique_ptr<Road> road;

void signatureRoad(benchmark::State& state, std::vector<int> pollStates, std::chrono::milliseconds pauses) {
    const double pausesSeconds = std::chrono::duration<double>(pauses).count();
    double total = 0;
    for (auto _ : state) {
        const double seconds = road->sign(pollStates);
        if (seconds < 0) {
            state.SkipWithError("the signature did not end done");
            return;
        }
        state.SetIterationTime(seconds);
        total += seconds;
    }
    const double perIteration = total / static_cast<double>(state.iterations());
    state.counters["pauses_ms"] = pausesSeconds * 1000;
    state.counters["overhead_ms"] = (perIteration - pausesSeconds) * 1000;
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
        ->ReportAggregatesOnly(true);
}

BENCHMARK_CAPTURE(signatureRoad, done_at_first_poll, std::vector<int>{4}, 0ms)->Apply(configure);
BENCHMARK_CAPTURE(signatureRoad, pending_once_then_done, std::vector<int>{1, 4}, pause)->Apply(configure);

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
