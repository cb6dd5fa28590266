#pragma once

#include <leveldb/write_batch.h>

#include <set>

#include "Corvant/store/LDB.h"

// The writes of one write batch of requests, applied to the store all together or not at all.
//
// Reads and existence checks see the committed store only. The transaction holds the store's
// write lock from its creation until it ends, so it must be used on one thread.
class LDB::Transaction {
public:
    explicit Transaction(LDB& store);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    // Records value at key, plus "" for every ancestor neither stored nor already put here.
    void Write(const std::string& key, const leveldb::Slice& value) noexcept;
    leveldb::Status Read(const std::string& key, std::string& value) const noexcept;
    // Records the removal of key alone; a key the store lacks fails the whole transaction.
    void Delete(const std::string& key) noexcept;
    leveldb::Status Commit() noexcept;
    void Rollback() noexcept;

private:
    LDB& ldb;
    LDB::WriteGuard guard;
    leveldb::Status status;
    std::shared_ptr<leveldb::WriteBatch> batch;
    std::set<std::string> puts;
};
