// Reading the cards in readers, against the same number of bare ZeroMQ round trips that answer
// the recorded reply bytes: the difference is what the client adds (JSON-RPC text, parsing, the
// bounded wait, the card records) and what the server spends on each read. The same request texts
// sent bare to the server tell the two apart.

#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>
#include <utility>
#include <vector>
#include <zmq.hpp>

#include "RepoClient/RepoClient.h"
#include "RepositoryFixture.h"

namespace {

using namespace repobench;

void BM_GetCardDataInReaders(benchmark::State& state) {
    const int readers = static_cast<int>(state.range(0));
    Repository repository(readers);
    const auto client = RepoClient::create();
    for (auto _ : state) {
        const auto cards = client->get_card_data(true);
        if (cards.size() != static_cast<std::size_t>(readers)) state.SkipWithError("wrong number of cards");
        benchmark::DoNotOptimize(cards);
    }
    state.counters["requests"] = static_cast<double>(repository.subjectsRead().size());
}

void BM_BareRoundTrips(benchmark::State& state) {
    const int readers = static_cast<int>(state.range(0));
    std::vector<std::pair<std::string, std::string>> exchanges;
    {
        Repository repository(readers);
        exchanges = recordExchanges(repository.subjectsRead());
    }
    auto replier = socketOf(zmq::socket_type::rep);
    replier.bind("tcp://127.0.0.1:*");
    const std::string endpoint = replier.get(zmq::sockopt::last_endpoint);
    std::atomic<bool> stop{false};
    std::thread answering([&] {
        for (std::size_t next = 0; !stop;) {
            zmq::pollitem_t item{replier.handle(), 0, ZMQ_POLLIN, 0};
            if (zmq::poll(&item, 1, std::chrono::milliseconds(20)) == 0) continue;
            zmq::message_t request;
            (void)replier.recv(request, zmq::recv_flags::none);
            replier.send(zmq::buffer(exchanges[next].second), zmq::send_flags::none);
            next = (next + 1) % exchanges.size();
        }
    });
    sendRequests(state, endpoint, exchanges);
    stop = true;
    answering.join();
}

// The same request texts over a bare socket to the server itself: what the server spends, without
// the client's part.
void BM_BareRoundTripsToServer(benchmark::State& state) {
    Repository repository(static_cast<int>(state.range(0)));
    sendRequests(state, serverEndpoint(), recordExchanges(repository.subjectsRead()));
}

}  // namespace

BENCHMARK(BM_GetCardDataInReaders)->Arg(1)->Arg(8)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareRoundTrips)->Arg(1)->Arg(8)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareRoundTripsToServer)->Arg(1)->Arg(8)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
