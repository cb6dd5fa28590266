#pragma once

#include <benchmark/benchmark.h>

#include <string>
#include <utility>
#include <vector>
#include <zmq.hpp>

#include "companion/Companion.h"
#include "companion/SeededNodes.h"
#include "testing/corvant/RepositoryServer.h"

// What the repository benchmarks share: one server for the whole run, a card tree in it, and the
// same reads sent bare over one socket as the baseline.
namespace repobench {

// (request text, reply text) of one read.
using Exchanges = std::vector<std::pair<std::string, std::string>>;

// The server, logging errors only, started once for the whole run and killed at its end.
testsupport::RepositoryServer& server();

// The server with `readers` readers besides its own, each holding a card with two 2048-bit keys, and
// a provider with two CA certificates; the nodes go again when the object ends.
class Repository {
public:
    explicit Repository(int readers);

    // The subjects that card_in_reader() reads, in its order: the reader list and every reader.
    std::vector<std::string> readerSubjects();
    // The subjects that get_card_data(true) reads, in its order.
    std::vector<std::string> subjectsRead();

private:
    int _readers;
    testsupport::RepositoryServer& _server = server();  // before the companion, which looks for it
    Companion _companion;
    SeededNodes _nodes{_companion};
};

zmq::socket_t socketOf(zmq::socket_type type);

// Every read of the subjects, taken from the server over a bare socket.
Exchanges recordExchanges(const std::vector<std::string>& subjects);

// Each iteration sends every request text of the exchanges and takes its reply.
void sendRequests(benchmark::State& state, const std::string& endpoint, const Exchanges& exchanges);

// "tcp://127.0.0.1:<request port of the run file>".
std::string serverEndpoint();

}  // namespace repobench
