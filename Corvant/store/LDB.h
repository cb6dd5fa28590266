#pragma once

#include <Poco/Path.h>
#include <leveldb/db.h>
#include <leveldb/env.h>
#include <leveldb/iterator.h>
#include <leveldb/options.h>
#include <leveldb/slice.h>
#include <leveldb/status.h>

#include <atomic>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// The node store: the whole node tree in one LevelDB database, one entry per node path.
//
// Values are opaque bytes (compact JSON, or "" for an ancestor that exists only because a deeper
// node was written). Reads take no lock and see the latest committed state. Every write takes the
// store-wide write lock; callers that test the store and then write hold `lockWrites()` around both.
class LDB {
public:
    class Transaction;
    // Held while a caller's test-then-write must not be interleaved with other writers.
    using WriteGuard = std::unique_lock<std::recursive_mutex>;
    using KeyList = std::vector<std::string>;
    using References = std::map<std::string, std::vector<std::string>>;

    static const char key_separator;
    static const std::string key_separator_string;

    LDB() = default;
    ~LDB();
    LDB(const LDB&) = delete;
    LDB& operator=(const LDB&) = delete;

    // Opens the on-disk store; every write is synced and every read verifies checksums.
    leveldb::Status open(const Poco::Path& path, bool createIfMissing) noexcept;
    // Opens a fresh store that lives in memory only (writes are not synced).
    leveldb::Status open() noexcept;
    // Runs LevelDB's repair on a store directory; does not open it.
    static leveldb::Status repair(const Poco::Path& path) noexcept;
    // Compacts and closes the store.
    void close() noexcept;

    // Gets the committed value; NotFound ("NotFound: ") leaves value untouched.
    leveldb::Status Read(const std::string& key, std::string& value) const noexcept;
    // Stores value at key and "" at every missing ancestor, all in one synced batch.
    leveldb::Status Write(const std::string& key, const leveldb::Slice& value) noexcept;
    bool Exists(const leveldb::Slice& key) const noexcept;
    // Deletes this key alone (its descendants stay); a missing key is OK.
    leveldb::Status Delete(const std::string& key) noexcept;

    // Keys exactly depth levels below prefix, counting prefix and whole path components only.
    std::unique_ptr<KeyList> listSubkeys(const leveldb::Slice& prefix, std::size_t depth) const noexcept;
    // Every key that begins with prefix (bytewise), in key order.
    std::unique_ptr<KeyList> listKeysStarting(const leveldb::Slice& prefix) const noexcept;
    // Every key k with first <= k <= last (bytewise), in key order.
    std::unique_ptr<KeyList> listKeysBetween(const leveldb::Slice& first,
                                             const leveldb::Slice& last) const noexcept;
    // The names below subject that a read answers as its "references".
    std::unique_ptr<References> ReadRefs(const std::string& subject) const noexcept;
    // Deletes every level-3 node and everything below it, in one batch.
    void RemoveViolatile() noexcept;
    // When exactly one level-4 node exists, deletes it and everything below it in one batch;
    // otherwise does nothing. "Dongling" is misspelt on purpose: the name is the system's own.
    void RemoveDonglingNodes() noexcept;

    // A write batch that holds the write lock until it is committed, rolled back or destroyed.
    std::shared_ptr<Transaction> BeginTransaction() noexcept;
    WriteGuard lockWrites() noexcept;
    // How many threads are blocked in lockWrites() right now: shows that a writer has reached the
    // lock another holds, which no timing can.
    int waitingWriters() const noexcept;

private:
    friend class Transaction;

    // The prefixes /c1, /c1/c2, ... built from key's non-empty components, key itself excluded.
    static KeyList ancestorsOf(const std::string& key);
    // Seeks key; true when the iterator lands on key itself (a read error counts as absent).
    static bool isAt(leveldb::Iterator& it, const leveldb::Slice& key);
    // Deletes every key that begins with one of the roots, in one batch; the caller holds the write
    // lock.
    void deleteKeysStarting(const KeyList& roots) noexcept;

    std::shared_ptr<leveldb::Env> env;
    std::shared_ptr<leveldb::DB> db;
    leveldb::ReadOptions readOptions;
    leveldb::WriteOptions writeOptions;
    std::recursive_mutex writeMutex;
    std::atomic<int> writersWaiting{0};
};

#include "Corvant/store/LDBTransaction.h"
