/*
 * Kills the server with SIGKILL while several writers send batches, restarts it on the same store
 * and checks that a batch is stored whole or not at all, and that an answered one is still there.
 * A WriteStream runs the writers and records what they sent; the test adds that to its list and
 * reads the whole list back after the next start. A round therefore goes start, check, write,
 * kill, collect, and the collecting has to follow the kill, because the writers stop only when
 * replies stop.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Protocol/zmq/RequestClient.h"
#include "testing/corvant/ServerProcess.h"

namespace programtest {
namespace {

using nlohmann::json;
using testsupport::ServerProcess;
using namespace std::chrono_literals;

// Ten kills take eleven starts: the last one only checks what the tenth kill left.
constexpr int kills = 10;
constexpr int writers = 4;
// A writer gives up on a reply after this long; after a kill none comes.
constexpr auto crashReplyBound = 1s;
// For hang detection only.
constexpr auto streamBound = 60s;

// One write batch: a node on the first level and two on the second, all created together.
struct Batch {
    std::vector<std::string> subjects;
    // Set by any reply, even a refusal; refusals are counted apart and must come to zero.
    bool answered = false;
};

// Writer, kill and n together make the subjects unique, so a create cannot meet a node from an
// earlier round. Writer 2, kill 3, n 7 gives "/writer2-3-7", "/writer2/3-7-a" and
// "/writer2/3-7-b".
Batch batchOf(int writer, int kill, int n) {
    const std::string name = std::to_string(kill) + "-" + std::to_string(n);
    const std::string own = "/writer" + std::to_string(writer);
    return {{own + "-" + name, own + "/" + name + "-a", own + "/" + name + "-b"}};
}

std::string requestOf(const Batch& batch) {
    json request = json::array();
    int id = 0;
    for (const std::string& subject : batch.subjects)
        request.push_back({{"id", ++id},
                           {"jsonrpc", "2.0"},
                           {"method", "create"},
                           {"params", {{"data", {{"at", subject}}}, {"subject", subject}}}});
    return request.dump();
}

bool allCreated(const std::string& reply, const Batch& batch) {
    // With exceptions turned off, malformed text parses to a discarded value, which is not an
    // array and so counts as not created.
    const json replies = json::parse(reply, nullptr, false);
    if (!replies.is_array() || replies.size() != batch.subjects.size()) return false;
    for (const json& entry : replies)
        if (!entry.is_object() || !entry.contains("result")) return false;
    return true;
}

// Writers that send batch after batch until the server stops answering.
class WriteStream {
public:
    WriteStream(int port, int kill) {
        for (int w = 0; w < writers; ++w)
            threads.emplace_back([this, port, kill, w] { write(port, kill, w); });
    }
    // Joins even when a failed assertion leaves the test early; destroying a thread that is still
    // joinable would end the whole test program.
    ~WriteStream() { join(); }

    // Waits until the writers have had `count` batches answered between them, or have all given up.
    void awaitAnswers(int count) const {
        const auto deadline = std::chrono::steady_clock::now() + streamBound;
        while (answeredCount < count && stoppedCount < writers && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
    }

    // Every batch sent, answered or not, once every writer has given up.
    std::vector<Batch> sent() {
        // After the join no writer touches the list, so it is copied without the lock. The refusal
        // count is final from here on as well.
        join();
        return batches;
    }
    int refused() const { return refusedCount; }

private:
    void write(int port, int kill, int writer) {
        zmqlayer::RequestClient client(port, crashReplyBound);
        for (int n = 0;; ++n) {
            Batch batch = batchOf(writer, kill, n);
            const std::optional<std::string> reply = client.request(requestOf(batch));
            batch.answered = reply.has_value();
            if (reply && !allCreated(*reply, batch)) ++refusedCount;
            {
                // An unanswered batch is recorded too: the server may have stored it before it
                // died, and then it must be there whole.
                const std::lock_guard<std::mutex> lock(mutex);
                batches.push_back(batch);
            }
            if (!reply) break;
            ++answeredCount;
        }
        ++stoppedCount;
    }

    void join() {
        // The destructor comes here again after sent(); joinable() makes that second pass do
        // nothing.
        for (std::thread& thread : threads)
            if (thread.joinable()) thread.join();
    }

    std::mutex mutex;
    std::vector<Batch> batches;
    std::atomic<int> answeredCount{0};
    std::atomic<int> refusedCount{0};
    std::atomic<int> stoppedCount{0};
    std::vector<std::thread> threads;
};

// Reads the subjects in one batch of reads: true for each that is stored.
std::vector<bool> stored(zmqlayer::RequestClient& client, const std::vector<std::string>& subjects) {
    json request = json::array();
    int id = 0;
    for (const std::string& subject : subjects)
        request.push_back(
            {{"id", ++id}, {"jsonrpc", "2.0"}, {"method", "read"}, {"params", {{"subject", subject}}}});
    const std::optional<std::string> reply = client.request(request.dump());
    const json replies = reply ? json::parse(*reply, nullptr, false) : json();
    std::vector<bool> present;
    // Replies are matched to subjects by position. Without a usable reply every subject counts as
    // absent, which fails the check of an answered batch.
    for (std::size_t i = 0; i < subjects.size(); ++i)
        present.push_back(replies.is_array() && i < replies.size() && replies[i].contains("result"));
    return present;
}

// The old run file has to go first, or the wait would find it at once and return before the new
// server is ready.
bool startAfresh(ServerProcess& server) {
    // A killed server leaves its run file behind.
    std::filesystem::remove(server.runFile());
    server.start();
    return server.waitForFile(server.runFile());
}

TEST(CrashRecoveryProgram, AServerKilledAmidWriteBatchesKeepsEachWholeOrNotAtAll) {
    ServerProcess server;
    server.configure(ServerProcess::without(ServerProcess::standardProperties(server.directory()),
                                            "logging.loggers.root.level"));
    // The fixed seed repeats the same kill thresholds on each run, though thread timing still
    // decides which batch a kill hits.
    std::mt19937 random(22);
    std::vector<Batch> all;
    for (int kill = 0; kill <= kills; ++kill) {
        SCOPED_TRACE("start " + std::to_string(kill + 1));
        ASSERT_TRUE(startAfresh(server)) << "the store did not open again\n" << server.report();
        zmqlayer::RequestClient reader(server.requestPort(), streamBound);
        // Batches from all earlier rounds are read again, so one lost by a later kill is noticed
        // as well.
        for (const Batch& batch : all) {
            const std::vector<bool> present = stored(reader, batch.subjects);
            const bool whole = std::all_of(present.begin(), present.end(), [](bool p) { return p; });
            const bool none = std::none_of(present.begin(), present.end(), [](bool p) { return p; });
            ASSERT_TRUE(whole || none) << "part of the batch of " << batch.subjects[0] << " is stored";
            ASSERT_TRUE(whole || !batch.answered)
                << "the answered batch of " << batch.subjects[0] << " is gone";
        }
        if (kill == kills) break;

        WriteStream stream(server.requestPort(), kill);
        // The writers go on sending after this count is reached, so the kill lands among requests
        // under way.
        stream.awaitAnswers(std::uniform_int_distribution<int>(4, 60)(random));
        server.signal(SIGKILL);
        // The killed process must be gone before the next start opens the same store.
        ASSERT_TRUE(server.waitForExit().has_value());
        const std::vector<Batch> sent = stream.sent();
        EXPECT_EQ(stream.refused(), 0);
        all.insert(all.end(), sent.begin(), sent.end());
    }
    EXPECT_EQ(server.log().find("repair"), std::string::npos) << "a store needed repair after a kill";
}

}  // namespace
}  // namespace programtest
