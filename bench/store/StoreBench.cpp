// LDB against plain LevelDB on the same keys and values; prints LDB's speed as a share of the
// plain speed for every pair (1.0 = as fast as plain LevelDB).
#include <benchmark/benchmark.h>
#include <leveldb/db.h>
#include <leveldb/helpers/memenv.h>
#include <leveldb/write_batch.h>

#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Corvant/store/LDB.h"
#include "testing/support/TemporaryDirectory.h"

namespace {
// Both sides of a write pair store these same 100 bytes, so a ratio compares the stores and not
// their payloads.
const std::string value100(100, 'v');
const std::string value400(400, 'c');
constexpr int storedCards = 9999;

// An empty parent gives "/c7" and "/cards" gives "/cards/c7". Numbers are not padded, so LevelDB's
// bytewise order puts c10 before c2.
std::string cardKey(const std::string& parent, long n) { return parent + "/c" + std::to_string(n); }

// A plain LevelDB database with the same options as the store it is compared with.
class PlainDB {
public:
    PlainDB(const std::string& name, bool inMemory) {
        leveldb::Options options;
        options.create_if_missing = true;
        options.compression = leveldb::kSnappyCompression;
        if (inMemory) {
            // NewMemEnv keeps the files in memory and hands over ownership, so the environment is
            // held here for as long as the database uses it.
            env.reset(leveldb::NewMemEnv(leveldb::Env::Default()));
            options.env = env.get();
        }
        leveldb::DB* handle = nullptr;
        if (!leveldb::DB::Open(options, name, &handle).ok()) throw std::runtime_error("cannot open " + name);
        db.reset(handle);
        // Only the disk variant waits for each write to reach storage and verifies checksums on
        // reads.
        writeOptions.sync = !inMemory;
        readOptions.verify_checksums = !inMemory;
    }

    // Declared before db because members are destroyed in reverse order: the database must close
    // while its environment still exists.
    std::unique_ptr<leveldb::Env> env;
    std::unique_ptr<leveldb::DB> db;
    leveldb::WriteOptions writeOptions;
    leveldb::ReadOptions readOptions;
};

// A null directory selects the in-memory store. Failure throws, so no timing starts on a store
// that did not open.
void openStore(LDB& ldb, const testsupport::TemporaryDirectory* directory) {
    const leveldb::Status status =
        directory ? ldb.open(Poco::Path((directory->path() / "ldb").string()), true) : ldb.open();
    if (!status.ok()) throw std::runtime_error(status.ToString());
}

void ldbWrite(benchmark::State& state, bool onDisk, const std::string& parent) {
    // Declared before the store, so the directory outlives the open database.
    const std::unique_ptr<testsupport::TemporaryDirectory> directory =
        onDisk ? std::make_unique<testsupport::TemporaryDirectory>() : nullptr;
    LDB ldb;
    openStore(ldb, directory.get());
    if (!parent.empty()) ldb.Write(parent, "{}");
    long n = 0;
    // The counter gives each iteration a new key, so the loop times inserts and not overwrites of
    // one record.
    for (auto _ : state)
        if (!ldb.Write(cardKey(parent, n++), value100).ok()) state.SkipWithError("write failed");
}

void plainPut(benchmark::State& state, bool onDisk, const std::string& parent) {
    const testsupport::TemporaryDirectory directory;
    // "/memdb" is a name inside the in-memory environment; the temporary directory is then created
    // but not used by the database.
    PlainDB plain(onDisk ? (directory.path() / "plain").string() : "/memdb", !onDisk);
    if (!parent.empty()) plain.db->Put(plain.writeOptions, parent, "{}");
    long n = 0;
    for (auto _ : state)
        if (!plain.db->Put(plain.writeOptions, cardKey(parent, n++), value100).ok())
            state.SkipWithError("put failed");
}

// "/cards" and 9,999 cards of 400 bytes, on disk; built with one batch, then reopened.
void fillCards(const std::string& name) {
    // Leaving this function closes the database. Callers depend on that, since LevelDB locks a
    // database against a second open.
    PlainDB plain(name, false);
    // One batch means a single synced write for all 10,000 records instead of one sync per record.
    leveldb::WriteBatch batch;
    batch.Put("/cards", "");
    for (long n = 0; n < storedCards; ++n) batch.Put(cardKey("/cards", n), value400);
    plain.db->Write(plain.writeOptions, &batch);
}

void ldbReadRefs(benchmark::State& state, const std::string& subject) {
    const testsupport::TemporaryDirectory directory;
    const std::string name = (directory.path() / "ldb").string();
    // The data is written through plain LevelDB, so this benchmark and plainWalk read identical
    // records. It must be complete before the store opens the same path.
    fillCards(name);
    LDB ldb;
    // An error set before the loop makes the loop run zero times, so a store that failed to open
    // is not read.
    if (!ldb.open(Poco::Path(name), false).ok()) state.SkipWithError("open failed");
    for (auto _ : state) benchmark::DoNotOptimize(ldb.ReadRefs(subject));
}

void plainWalk(benchmark::State& state, const std::string& prefix) {
    const testsupport::TemporaryDirectory directory;
    const std::string name = (directory.path() / "plain").string();
    fillCards(name);
    PlainDB plain(name, false);
    for (auto _ : state) {
        std::size_t keys = 0;
        // A new iterator per pass counts its creation and seek in the time. It is also destroyed
        // before the database, as LevelDB requires.
        const std::unique_ptr<leveldb::Iterator> it(plain.db->NewIterator(plain.readOptions));
        // Keys are sorted, so the walk starts at the first key not below the prefix and can stop
        // at the first one that lacks it. Values are not touched.
        for (it->Seek(prefix); it->Valid() && it->key().starts_with(prefix); it->Next())
            keys += it->key().size();
        benchmark::DoNotOptimize(keys);
    }
}

// Links two benchmarks for the final table. Both names must equal the registered ones, or the pair
// is left out of it.
struct Pair {
    std::string title;
    std::string ldbName;
    std::string plainName;
};

// Keeps the time per iteration of every run so the pairs can be compared at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        // The function name lacks the suffixes that the full name gains, such as
        // "/iterations:2000/real_time", so the names in Pair match it. If a name is reported more
        // than once, the last time stays.
        for (const Run& run : runs) timePerIteration[run.run_name.function_name] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }

    // Time is inverse to speed, hence plain over LDB: 5 us plain against 10 us for LDB prints
    // 0.50. Call it after the benchmarks have run.
    void printRatios(const std::vector<Pair>& pairs) const {
        std::printf("\nLDB speed as a share of plain LevelDB (plain time / LDB time):\n");
        for (const Pair& pair : pairs) {
            const auto ldb = timePerIteration.find(pair.ldbName);
            const auto plain = timePerIteration.find(pair.plainName);
            // A command-line filter can leave out one half of a pair, which then has no ratio.
            if (ldb == timePerIteration.end() || plain == timePerIteration.end()) continue;
            std::printf("  %-40s %.2f\n", pair.title.c_str(), plain->second / ldb->second);
        }
    }

private:
    std::map<std::string, double> timePerIteration;
};

void registerPair(std::vector<Pair>& pairs, const std::string& title, const std::string& ldbName,
                  std::function<void(benchmark::State&)> ldbBody, const std::string& plainName,
                  std::function<void(benchmark::State&)> plainBody, bool synced) {
    for (auto [name, body] : {std::pair{ldbName, ldbBody}, std::pair{plainName, plainBody}}) {
        benchmark::internal::Benchmark* b = benchmark::RegisterBenchmark(name.c_str(), body);
        // Wall-clock time includes waiting for the disk, which CPU time would miss. Both halves
        // share one unit, so it cancels out in the ratio.
        b->UseRealTime()->Unit(benchmark::kMicrosecond);
        // A fixed count bounds the slow synced runs and gives both databases the same number of
        // keys.
        if (synced) b->Iterations(2000);
    }
    pairs.push_back({title, ldbName, plainName});
}
}  // namespace

int main(int argc, char** argv) {
    std::vector<Pair> pairs;
    registerPair(
        pairs, "synced on disk, /cards/cN", "LDB::Write/disk/cards",
        [](benchmark::State& s) { ldbWrite(s, true, "/cards"); }, "DB::Put/disk/cards",
        [](benchmark::State& s) { plainPut(s, true, "/cards"); }, true);
    registerPair(
        pairs, "unsynced in memory, /cN", "LDB::Write/memory/top",
        [](benchmark::State& s) { ldbWrite(s, false, ""); }, "DB::Put/memory/top",
        [](benchmark::State& s) { plainPut(s, false, ""); }, false);
    registerPair(
        pairs, "unsynced in memory, /cards/cN", "LDB::Write/memory/cards",
        [](benchmark::State& s) { ldbWrite(s, false, "/cards"); }, "DB::Put/memory/cards",
        [](benchmark::State& s) { plainPut(s, false, "/cards"); }, false);
    // For both ReadRefs pairs the plain walk visits all 10,000 keys, because "/cards" itself and
    // every "/cards/cN" match either prefix.
    registerPair(
        pairs, "ReadRefs(\"/\") on 10,000 nodes", "LDB::ReadRefs/root",
        [](benchmark::State& s) { ldbReadRefs(s, "/"); }, "Iterator/root",
        [](benchmark::State& s) { plainWalk(s, "/"); }, false);
    registerPair(
        pairs, "ReadRefs(\"/cards\") on 10,000 nodes", "LDB::ReadRefs/cards",
        [](benchmark::State& s) { ldbReadRefs(s, "/cards"); }, "Iterator/cards",
        [](benchmark::State& s) { plainWalk(s, "/cards"); }, false);

    // Registration has to come before the run, and Initialize before it too, so that command-line
    // flags take effect.
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatios(pairs);
    benchmark::Shutdown();
    return 0;
}
