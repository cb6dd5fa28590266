/*
 * Gathers writes and deletions in one batch under the store's write lock until Commit applies them
 * or Rollback drops them. Either call ends the transaction: the batch is gone and the lock
 * released, so the destructor's Rollback finds nothing left to do.
 */
#include "Corvant/store/LDBTransaction.h"

LDB::Transaction::Transaction(LDB& store)
    : ldb(store), guard(store.lockWrites()), batch(std::make_shared<leveldb::WriteBatch>()) {}

LDB::Transaction::~Transaction() { Rollback(); }

void LDB::Transaction::Write(const std::string& key, const leveldb::Slice& value) noexcept {
    // Exists sees the committed store alone. After Write("/a/b", X) on a new node, a Write to
    // "/a/b/c" finds "/a/b" in puts; without that, the batch would replace X with an empty value.
    for (const std::string& ancestor : LDB::ancestorsOf(key))
        if (puts.count(ancestor) == 0 && !ldb.Exists(ancestor)) {
            batch->Put(ancestor, leveldb::Slice());
            puts.insert(ancestor);
        }
    batch->Put(key, value);
    puts.insert(key);
}

leveldb::Status LDB::Transaction::Read(const std::string& key, std::string& value) const noexcept {
    return ldb.Read(key, value);
}

void LDB::Transaction::Delete(const std::string& key) noexcept {
    if (!ldb.Exists(key)) {
        // status keeps the NotFound from here on, so Commit drops whatever is recorded afterwards
        // as well.
        batch->Clear();
        puts.clear();
        status = leveldb::Status::NotFound(key);
    }
    batch->Delete(key);
}

leveldb::Status LDB::Transaction::Commit() noexcept {
    if (!status.ok()) {
        Rollback();
        return status;
    }
    const leveldb::Status written = ldb.db->Write(ldb.writeOptions, batch.get());
    batch.reset();
    puts.clear();
    guard.unlock();
    return written;
}

void LDB::Transaction::Rollback() noexcept {
    if (batch) {
        batch->Clear();
        batch.reset();
    }
    puts.clear();
    if (guard.owns_lock()) guard.unlock();
}
