// Reading the cards in readers, against the same number of bare ZeroMQ round trips that answer
// the recorded reply bytes: the difference is what the client adds (JSON-RPC text, parsing, the
// bounded wait, the card records) and what the server spends on each read. The same request texts
// sent bare to the server tell the two apart.

#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>
#include <zmq.hpp>

#include "Protocol/jsonrpc/Request.h"
#include "Protocol/zmq/ZmqContext.h"
#include "RepoClient/RepoClient.h"
#include "companion/Companion.h"
#include "companion/SeededNodes.h"
#include "repostandin/CardNodes.h"
#include "testing/corvant/RepositoryServer.h"

namespace {

using nlohmann::json;

const std::string provider = "/providers/Other";

// The server, logging errors only, started once for the whole run and killed at its end.
testsupport::RepositoryServer& server() {
    static testsupport::RepositoryServer started({"logging.loggers.root.level = error"});
    return started;
}

// The server with `readers` readers besides its own, each holding a card with two 2048-bit keys, and
// a provider with two CA certificates; the nodes go again when the object ends.
class Repository {
public:
    explicit Repository(int readers) : _readers(readers) {
        _nodes.add("/cards", json::object());
        _nodes.add("/providers", json::object());
        _nodes.add(provider, CardNodes::provider({1, 2}));
        for (int i = 0; i < readers; ++i) {
            const std::string name = "c" + std::to_string(i);
            const auto seed = static_cast<unsigned>(10 * i);
            _nodes.add(
                "/cards/" + name,
                CardNodes::card(name, provider,
                                {CardNodes::key("01", 2048, seed), CardNodes::key("02", 2048, seed + 1)}, i));
            _nodes.add("/readers/R" + std::to_string(i),
                       CardNodes::reader("R" + std::to_string(i), "/cards/" + name));
        }
    }

    // The subjects that get_card_data(true) reads, in its order.
    std::vector<std::string> subjectsRead() {
        std::vector<std::string> subjects = {"/readers"};
        const auto readers = _companion.read("/readers").value();
        for (const auto& name : readers["references"]["readers"])
            subjects.push_back("/readers/" + name.get<std::string>());
        subjects.push_back("/cards");
        for (int i = 0; i < _readers; ++i) {
            subjects.push_back("/cards/c" + std::to_string(i));
            subjects.push_back(provider);
        }
        return subjects;
    }

private:
    int _readers;
    testsupport::RepositoryServer& _server = server();  // before the companion, which looks for it
    Companion _companion;
    SeededNodes _nodes{_companion};
};

zmq::socket_t socketOf(zmq::socket_type type) {
    zmq::socket_t socket(zmqlayer::ZmqContext::instance(), type);
    socket.set(zmq::sockopt::linger, 0);
    return socket;
}

// (request text, reply text) of every read, taken from the server over a bare socket.
std::vector<std::pair<std::string, std::string>> recordExchanges(Repository& repository) {
    int requestPort = 0;
    int publisherPort = 0;
    RepoClient::get_ports(requestPort, publisherPort);
    auto socket = socketOf(zmq::socket_type::req);
    socket.connect("tcp://127.0.0.1:" + std::to_string(requestPort));
    std::vector<std::pair<std::string, std::string>> exchanges;
    for (const auto& subject : repository.subjectsRead()) {
        const std::string request = jsonrpc::Request(1, "read", json{{"subject", subject}}).toString();
        socket.send(zmq::buffer(request), zmq::send_flags::none);
        zmq::message_t reply;
        (void)socket.recv(reply, zmq::recv_flags::none);
        exchanges.emplace_back(request, reply.to_string());
    }
    return exchanges;
}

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

// Each iteration sends every request text of the exchanges and takes its reply.
void sendRequests(benchmark::State& state, const std::string& endpoint,
                  const std::vector<std::pair<std::string, std::string>>& exchanges) {
    auto requester = socketOf(zmq::socket_type::req);
    requester.connect(endpoint);
    for (auto _ : state) {
        for (const auto& exchange : exchanges) {
            requester.send(zmq::buffer(exchange.first), zmq::send_flags::none);
            zmq::message_t reply;
            (void)requester.recv(reply, zmq::recv_flags::none);
            benchmark::DoNotOptimize(reply.data());
        }
    }
    state.counters["requests"] = static_cast<double>(exchanges.size());
}

void BM_BareRoundTrips(benchmark::State& state) {
    const int readers = static_cast<int>(state.range(0));
    std::vector<std::pair<std::string, std::string>> exchanges;
    {
        Repository repository(readers);
        exchanges = recordExchanges(repository);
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
    const auto exchanges = recordExchanges(repository);
    int requestPort = 0;
    int publisherPort = 0;
    RepoClient::get_ports(requestPort, publisherPort);
    sendRequests(state, "tcp://127.0.0.1:" + std::to_string(requestPort), exchanges);
}

}  // namespace

BENCHMARK(BM_GetCardDataInReaders)->Arg(1)->Arg(8)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareRoundTrips)->Arg(1)->Arg(8)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareRoundTripsToServer)->Arg(1)->Arg(8)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
