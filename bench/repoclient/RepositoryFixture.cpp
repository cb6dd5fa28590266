/*
 * Fills a running server with cards and readers, lists the subjects a client would read from that
 * tree, and replays those reads as bare JSON-RPC text over a ZeroMQ socket. A subject list goes
 * into recordExchanges, which pairs each request text with its reply; sendRequests then sends the
 * recorded texts again, so building the JSON stays outside the timed loop. The server has to be up
 * before serverEndpoint is called, because the port comes from what RepoClient reports.
 */
#include "RepositoryFixture.h"

#include "Protocol/jsonrpc/Request.h"
#include "Protocol/zmq/ZmqContext.h"
#include "RepoClient/RepoClient.h"
#include "repostandin/CardNodes.h"

namespace repobench {

namespace {

using nlohmann::json;

const std::string provider = "/providers/Other";

}  // namespace

testsupport::RepositoryServer& server() {
    static testsupport::RepositoryServer started({"logging.loggers.root.level = error"});
    return started;
}

Repository::Repository(int readers) : _readers(readers) {
    _nodes.add("/cards", json::object());
    _nodes.add("/providers", json::object());
    _nodes.add(provider, CardNodes::provider({1, 2}));
    // Reader i holds card c<i>. The seeds 10 * i and 10 * i + 1 differ for each key in the tree:
    // card c2 gets 20 and 21.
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

// Asks the server for the names instead of counting up to _readers, so readers this object did not
// add are listed too.
std::vector<std::string> Repository::readerSubjects() {
    std::vector<std::string> subjects = {"/readers"};
    const auto readers = _companion.read("/readers").value();
    for (const auto& name : readers["references"]["readers"])
        subjects.push_back("/readers/" + name.get<std::string>());
    return subjects;
}

std::vector<std::string> Repository::subjectsRead() {
    std::vector<std::string> subjects = readerSubjects();
    subjects.push_back("/cards");
    // The provider is listed again after each card: two readers give /cards, /cards/c0, provider,
    // /cards/c1, provider.
    for (int i = 0; i < _readers; ++i) {
        subjects.push_back("/cards/c" + std::to_string(i));
        subjects.push_back(provider);
    }
    return subjects;
}

zmq::socket_t socketOf(zmq::socket_type type) {
    zmq::socket_t socket(zmqlayer::ZmqContext::instance(), type);
    // Without lingering, closing the socket drops unsent messages instead of holding up the end of
    // the context.
    socket.set(zmq::sockopt::linger, 0);
    return socket;
}

std::string serverEndpoint() {
    int requestPort = 0;
    int publisherPort = 0;
    RepoClient::get_ports(requestPort, publisherPort);
    return "tcp://127.0.0.1:" + std::to_string(requestPort);
}

Exchanges recordExchanges(const std::vector<std::string>& subjects) {
    auto socket = socketOf(zmq::socket_type::req);
    socket.connect(serverEndpoint());
    Exchanges exchanges;
    for (const auto& subject : subjects) {
        // The id can stay 1 because a REQ socket alternates strictly between send and receive, so
        // a reply belongs to the request just sent.
        const std::string request = jsonrpc::Request(1, "read", json{{"subject", subject}}).toString();
        socket.send(zmq::buffer(request), zmq::send_flags::none);
        zmq::message_t reply;
        (void)socket.recv(reply, zmq::recv_flags::none);
        exchanges.emplace_back(request, reply.to_string());
    }
    return exchanges;
}

void sendRequests(benchmark::State& state, const std::string& endpoint, const Exchanges& exchanges) {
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
    // One iteration covers the whole list; dividing its time by this counter gives the time per
    // read.
    state.counters["requests"] = static_cast<double>(exchanges.size());
}

}  // namespace repobench
