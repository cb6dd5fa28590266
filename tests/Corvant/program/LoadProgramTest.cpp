#include <gtest/gtest.h>
#include <leveldb/db.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>
#include <zmq.hpp>

#include "Protocol/zmq/RequestClient.h"
#include "Protocol/zmq/ZmqContext.h"
#include "testing/corvant/ServerProcess.h"
#include "testing/support/builtWithAddressSanitizer.h"
#include "testing/support/changedFrame.h"

namespace programtest {
namespace {

using nlohmann::json;
using testsupport::builtWithAddressSanitizer;
using testsupport::changedFrame;
using testsupport::ServerProcess;
using namespace std::chrono_literals;

constexpr int clientCount = 32;
constexpr int requestsPerRound = 1000;  // two rounds: 2,000 requests from every client
constexpr int nodesPerClient = 12;
// For hang detection only.
constexpr auto loadReplyBound = 60s;
constexpr auto frameBound = 60s;
// What a second round may add to the server's own resident memory (file mappings aside). The
// store's write buffer and block cache fill as the rounds write, by about 2 MiB a round here, up
// to 12 MiB in all; a leak of 128 bytes a request would add 4 MiB on top.
constexpr long residentGrowthLimitKiB = 6 * 1024;

json call(int id, const std::string& method, json params) {
    return {{"id", id}, {"jsonrpc", "2.0"}, {"method", method}, {"params", std::move(params)}};
}
json resultOf(int id, json result) { return {{"id", id}, {"jsonrpc", "2.0"}, {"result", std::move(result)}}; }
json errorOf(int id, json error) { return {{"error", std::move(error)}, {"id", id}, {"jsonrpc", "2.0"}}; }

json failure(int code, const std::string& message, const std::string& subject) {
    return {{"code", code}, {"data", {{"subject", subject}}}, {"message", message}};
}

// One request, the reply it must get and the changes it must announce, in order.
struct Exchange {
    std::string request;
    json reply;
    std::vector<std::string> frames;
};

// One client's own subtree "/load<n>" and the requests it sends there: creates, reads, patches,
// deletes and write batches, some of them refused, chosen at random from a fixed seed. The model
// follows what the server must store.
class ClientModel {
public:
    explicit ClientModel(int index) : root("/load" + std::to_string(index)), random(1000 + index) {}

    Exchange next() {
        const int pick = draw(100);
        if (pick < 15) return batch();
        const std::string subject = node(draw(nodesPerClient));
        if (pick < 40) return create(subject);
        if (pick < 60) return read(subject);
        if (pick < 80) return patch(subject);
        return remove(subject);
    }

    // The nodes the store must hold below the root, with the root's own empty value once any was made.
    std::map<std::string, std::string> stored() const {
        std::map<std::string, std::string> texts;
        if (everCreated) texts[root] = "";
        for (const auto& [subject, value] : nodes) texts[subject] = value.dump();
        return texts;
    }

    const std::string root;

private:
    // A batch element: its request, and either its result or the error it fails the batch with.
    struct Element {
        json request;
        json result;
        std::optional<json> error;
        std::string change;
    };

    int draw(int bound) { return std::uniform_int_distribution<int>(0, bound - 1)(random); }
    std::string node(int n) const { return root + "/n" + std::to_string(n); }
    json value() {
        return {{"v", draw(1000000)}, {"w", std::string(static_cast<std::size_t>(draw(64)), 'w')}};
    }
    json patchValue() { return {{"v", nullptr}, {"p" + std::to_string(draw(4)), draw(1000)}}; }
    bool exists(const std::string& subject) const { return nodes.count(subject) != 0; }

    Exchange single(const json& request, const json& reply, std::vector<std::string> frames = {}) {
        return {request.dump(), reply, std::move(frames)};
    }

    Exchange create(const std::string& subject) {
        const json params = {{"data", value()}, {"subject", subject}};
        const int id = ++ids;
        if (exists(subject))
            return single(call(id, "create", params),
                          errorOf(id, failure(409, "Node already exists.", subject)));
        nodes[subject] = params["data"];
        everCreated = true;
        return single(call(id, "create", params), resultOf(id, params), {changedFrame(subject, "creation")});
    }

    Exchange read(const std::string& subject) {
        const int id = ++ids;
        const json request = call(id, "read", {{"subject", subject}});
        if (!exists(subject)) return single(request, errorOf(id, failure(104, "NotFound: ", subject)));
        return single(
            request,
            resultOf(id, {{"data", nodes[subject]}, {"references", json::object()}, {"subject", subject}}));
    }

    Exchange patch(const std::string& subject) {
        const int id = ++ids;
        const json params = {{"data", patchValue()}, {"subject", subject}};
        if (!exists(subject))
            return single(call(id, "patch", params), errorOf(id, failure(104, "NotFound: ", subject)));
        nodes[subject].merge_patch(params["data"]);
        return single(call(id, "patch", params),
                      resultOf(id, {{"data", nodes[subject]}, {"subject", subject}}),
                      {changedFrame(subject, "update")});
    }

    Exchange remove(const std::string& subject) {
        const int id = ++ids;
        const json request = call(id, "delete", {{"subject", subject}});
        if (!exists(subject)) return single(request, errorOf(id, failure(104, "NotFound: ", subject)));
        const json old = nodes[subject];
        nodes.erase(subject);
        return single(request, resultOf(id, {{"data", old}, {"subject", subject}}),
                      {changedFrame(subject, "removal")});
    }

    // Two to four writes on distinct nodes; one in eight batches holds a write that fails it.
    Exchange batch() {
        std::vector<int> picked(static_cast<std::size_t>(nodesPerClient));
        for (int n = 0; n < nodesPerClient; ++n) picked[static_cast<std::size_t>(n)] = n;
        std::shuffle(picked.begin(), picked.end(), random);
        picked.resize(static_cast<std::size_t>(2 + draw(3)));
        const std::size_t failing =
            draw(8) == 0 ? static_cast<std::size_t>(draw(static_cast<int>(picked.size()))) : picked.size();
        std::vector<Element> elements;
        for (std::size_t i = 0; i < picked.size(); ++i)
            elements.push_back(element(node(picked[i]), i == failing));

        json request = json::array();
        json reply = json::array();
        for (const Element& e : elements) request.push_back(e.request);
        const auto failed = std::find_if(elements.begin(), elements.end(),
                                         [](const Element& e) { return e.error.has_value(); });
        Exchange exchange{request.dump(), json::array(), {}};
        for (const Element& e : elements) {
            const int id = e.request["id"];
            exchange.reply.push_back(failed != elements.end() ? errorOf(id, *failed->error)
                                                              : resultOf(id, e.result));
        }
        if (failed != elements.end()) return exchange;
        for (const Element& e : elements) {
            const std::string subject = e.request["params"]["subject"];
            apply(e);
            exchange.frames.push_back(changedFrame(subject, e.change));
        }
        return exchange;
    }

    // A write of the node, against the model as it stands before the batch. A failing one creates a
    // node that exists, or patches or deletes one that does not.
    Element element(const std::string& subject, bool failing) {
        const int id = ++ids;
        const json created = {{"data", value()}, {"subject", subject}};
        const json patched = {{"data", patchValue()}, {"subject", subject}};
        const json removed = {{"subject", subject}};
        if (failing) {
            if (exists(subject))
                return {call(id, "create", created), {}, failure(409, "Node already exists.", subject), ""};
            if (draw(2) == 0)
                return {call(id, "patch", patched), {}, failure(410, "Node does not exists.", subject), ""};
            return {call(id, "delete", removed), {}, failure(104, "NotFound: ", subject), ""};
        }
        if (!exists(subject)) return {call(id, "create", created), created, std::nullopt, "creation"};
        if (draw(2) == 0) {
            json merged = nodes[subject];
            merged.merge_patch(patched["data"]);
            return {
                call(id, "patch", patched), {{"data", merged}, {"subject", subject}}, std::nullopt, "update"};
        }
        return {call(id, "delete", removed),
                {{"data", nodes[subject]}, {"subject", subject}},
                std::nullopt,
                "removal"};
    }

    void apply(const Element& e) {
        const std::string subject = e.request["params"]["subject"];
        if (e.change == "creation") {
            nodes[subject] = e.request["params"]["data"];
            everCreated = true;
        } else if (e.change == "update") {
            nodes[subject] = e.result["data"];
        } else {
            nodes.erase(subject);
        }
    }

    std::mt19937 random;
    int ids = 0;
    bool everCreated = false;
    std::map<std::string, json> nodes;
};

// Every frame the server publishes, received on a thread of its own with no limit on the queue,
// so that none is dropped however far behind the test falls.
class FrameCollector {
public:
    explicit FrameCollector(int port) : thread([this, port] { receive(port); }) {}
    ~FrameCollector() {
        stopping = true;
        thread.join();
    }

    // Creates marker nodes until one is announced: the subscription has joined. False when none
    // came within the bound.
    bool join(zmqlayer::RequestClient& client) {
        for (int n = 0; n < 100; ++n) {
            const std::string marker = "/joined" + std::to_string(n);
            client.request(call(1, "create", {{"data", json::object()}, {"subject", marker}}).dump());
            if (waitFor(changedFrame(marker, "creation"), 200ms)) return true;
        }
        return false;
    }

    // Whether the frame has arrived within `bound`; then every frame published before it has too.
    bool waitFor(const std::string& frame, std::chrono::milliseconds bound) {
        std::unique_lock<std::mutex> lock(mutex);
        return arrived.wait_for(
            lock, bound, [&] { return std::find(frames.begin(), frames.end(), frame) != frames.end(); });
    }

    // The frames about nodes below the root, in the order they came.
    std::vector<std::string> below(const std::string& root) {
        const std::string prefix = R"("subject":")" + root + "/";
        std::vector<std::string> found;
        const std::lock_guard<std::mutex> lock(mutex);
        for (const std::string& frame : frames)
            if (frame.find(prefix) != std::string::npos) found.push_back(frame);
        return found;
    }

private:
    void receive(int port) {
        zmq::socket_t socket(zmqlayer::ZmqContext::instance(), zmq::socket_type::sub);
        socket.set(zmq::sockopt::linger, 0);
        socket.set(zmq::sockopt::rcvhwm, 0);
        socket.set(zmq::sockopt::subscribe, "");
        socket.connect("tcp://127.0.0.1:" + std::to_string(port));
        while (!stopping) {
            zmq::pollitem_t item{socket.handle(), 0, ZMQ_POLLIN, 0};
            if (zmq::poll(&item, 1, std::chrono::milliseconds(50)) == 0) continue;
            zmq::message_t message;
            if (!socket.recv(message, zmq::recv_flags::dontwait)) continue;
            {
                const std::lock_guard<std::mutex> lock(mutex);
                frames.push_back(message.to_string());
            }
            arrived.notify_all();
        }
    }

    std::atomic<bool> stopping{false};
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<std::string> frames;
    std::thread thread;
};

struct Usage {
    std::size_t descriptors = 0;
    long residentKiB = 0;  // anonymous memory: the store's files, mapped for reading, do not count
};

Usage usageOf(pid_t pid) {
    Usage usage;
    const std::filesystem::path process = "/proc/" + std::to_string(pid);
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(process / "fd"))
        ++usage.descriptors;
    std::ifstream status(process / "status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("RssAnon:", 0) == 0) usage.residentKiB = std::stol(line.substr(8));
    return usage;
}

// What went wrong for one client, kept short: the first wrong reply and the count of the others.
struct ClientOutcome {
    int wrongReplies = 0;
    std::string firstWrong;
    std::vector<std::string> frames;  // expected, in order
};

// One client of the server, with its own connection for the whole test, its model and outcome.
struct LoadClient {
    LoadClient(int port, int index) : connection(port, loadReplyBound), model(index) {}

    zmqlayer::RequestClient connection;
    ClientModel model;
    ClientOutcome outcome;
};

// Every client sends its requests on a thread of its own, all at once.
void runRound(std::vector<std::unique_ptr<LoadClient>>& clients) {
    std::vector<std::thread> threads;
    for (const auto& client : clients)
        threads.emplace_back([&client = *client] {
            for (int r = 0; r < requestsPerRound; ++r) {
                Exchange exchange = client.model.next();
                const std::optional<std::string> reply = client.connection.request(exchange.request);
                const json got = reply ? json::parse(*reply, nullptr, false) : json("no reply");
                if (got != exchange.reply && client.outcome.wrongReplies++ == 0)
                    client.outcome.firstWrong =
                        exchange.request + "\n  got " + got.dump() + "\n  not " + exchange.reply.dump();
                for (std::string& frame : exchange.frames) client.outcome.frames.push_back(std::move(frame));
            }
        });
    for (std::thread& thread : threads) thread.join();
}

// The store's nodes whose paths begin with the prefix, read from its files once the server is gone.
std::map<std::string, std::string> storedBelow(const std::filesystem::path& database,
                                               const std::string& prefix) {
    leveldb::DB* opened = nullptr;
    EXPECT_TRUE(leveldb::DB::Open(leveldb::Options(), database.string(), &opened).ok());
    const std::unique_ptr<leveldb::DB> db(opened);
    std::map<std::string, std::string> nodes;
    if (!db) return nodes;
    const std::unique_ptr<leveldb::Iterator> it(db->NewIterator(leveldb::ReadOptions()));
    for (it->Seek(prefix); it->Valid() && it->key().starts_with(prefix); it->Next())
        nodes[it->key().ToString()] = it->value().ToString();
    return nodes;
}

TEST(LoadProgram, ManyClientsAreEachAnsweredAndAnnouncedInOrderAndNothingGrows) {
    ServerProcess server;
    server.configure(ServerProcess::without(ServerProcess::standardProperties(server.directory()),
                                            "logging.loggers.root.level"));
    server.start();
    ASSERT_TRUE(server.waitForFile(server.runFile())) << server.report();
    zmqlayer::RequestClient control(server.requestPort(), loadReplyBound);
    FrameCollector collector(server.publisherPort());
    ASSERT_TRUE(collector.join(control));

    std::vector<std::unique_ptr<LoadClient>> clients;
    for (int c = 0; c < clientCount; ++c)
        clients.push_back(std::make_unique<LoadClient>(server.requestPort(), c));
    std::vector<Usage> usage;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE("round " + std::to_string(round + 1));
        runRound(clients);
        // The announcement of this marker follows every change the round made.
        const std::string marker = "/round" + std::to_string(round);
        control.request(call(1, "create", {{"data", json::object()}, {"subject", marker}}).dump());
        ASSERT_TRUE(collector.waitFor(changedFrame(marker, "creation"), frameBound));
        for (const auto& client : clients) {
            SCOPED_TRACE(client->model.root);
            EXPECT_EQ(client->outcome.wrongReplies, 0) << client->outcome.firstWrong;
            EXPECT_EQ(collector.below(client->model.root), client->outcome.frames);
        }
        usage.push_back(usageOf(server.pid()));
    }
    EXPECT_EQ(usage[1].descriptors, usage[0].descriptors);
    // AddressSanitizer holds freed blocks back in its quarantine, so resident memory grows there
    // whatever the server does; its leak check at the server's exit stands in for this one.
    if (!builtWithAddressSanitizer) {
        EXPECT_LT(usage[1].residentKiB - usage[0].residentKiB, residentGrowthLimitKiB)
            << usage[0].residentKiB << " KiB after the first round, " << usage[1].residentKiB
            << " after the second";
    }

    ASSERT_TRUE(control.request(call(1, "shutdown", json::object()).dump()));
    ASSERT_TRUE(server.waitForExit().has_value()) << "the server did not stop";
    std::map<std::string, std::string> expected;
    for (const auto& client : clients) expected.merge(client->model.stored());
    EXPECT_EQ(storedBelow(server.directory() / "db" / "defaultRepo", "/load"), expected);
}

}  // namespace
}  // namespace programtest
