/*
 * Stores the node tree as flat LevelDB keys and rebuilds the tree view from the order and the
 * separators of those keys. Write adds missing ancestors; the list methods walk an iterator and
 * pick keys by prefix, range or level, and ReadRefs and the two Remove methods build on them.
 * Reads and writes use db without a test, so one of the open calls must have succeeded first.
 * Writers share one recursive lock, which lets a caller hold lockWrites around a test and the
 * write that follows.
 */
#include "Corvant/store/LDB.h"

#include <leveldb/helpers/memenv.h>
#include <leveldb/write_batch.h>

#include <algorithm>
#include <boost/tokenizer.hpp>
#include <string_view>

const char LDB::key_separator = '/';
const std::string LDB::key_separator_string(1, LDB::key_separator);

namespace {
// Both "/" and "/a" have one separator and so count as level 1, while "/a/b" is level 2. That is
// why depth 0 below "/" yields the top nodes.
std::size_t levelOf(const leveldb::Slice& key) {
    return static_cast<std::size_t>(std::count(key.data(), key.data() + key.size(), LDB::key_separator));
}

// Splits key at every separator, keeping empty fields: "/a/b" gives "", "a", "b".
void splitFields(std::string_view key, std::vector<std::string_view>& fields) {
    fields.clear();
    std::size_t start = 0;
    for (std::size_t sep = key.find(LDB::key_separator); sep != std::string_view::npos;
         sep = key.find(LDB::key_separator, start)) {
        fields.push_back(key.substr(start, sep - start));
        start = sep + 1;
    }
    fields.push_back(key.substr(start));
}
}  // namespace

LDB::~LDB() {
    // An in-memory database uses env until it is closed, so the database goes first.
    close();
    env.reset();
}

leveldb::Status LDB::open(const Poco::Path& path, bool createIfMissing) noexcept {
    leveldb::Options options;
    options.create_if_missing = createIfMissing;
    options.paranoid_checks = false;
    options.compression = leveldb::kSnappyCompression;

    leveldb::DB* handle = nullptr;
    const leveldb::Status status = leveldb::DB::Open(options, path.toString(), &handle);
    if (!status.ok()) return status;
    db.reset(handle);
    readOptions.verify_checksums = true;
    readOptions.fill_cache = true;
    writeOptions.sync = true;
    return status;
}

leveldb::Status LDB::open() noexcept {
    env.reset(leveldb::NewMemEnv(leveldb::Env::Default()));
    leveldb::Options options;
    options.create_if_missing = true;
    options.env = env.get();

    leveldb::DB* handle = nullptr;
    const leveldb::Status status = leveldb::DB::Open(options, "/memdb", &handle);
    if (!status.ok()) return status;
    db.reset(handle);
    readOptions.fill_cache = true;
    writeOptions.sync = false;
    return status;
}

leveldb::Status LDB::repair(const Poco::Path& path) noexcept {
    leveldb::Options options;
    options.paranoid_checks = true;
    options.compression = leveldb::kSnappyCompression;
    return leveldb::RepairDB(path.toString(), options);
}

void LDB::close() noexcept {
    if (!db) return;
    db->CompactRange(nullptr, nullptr);
    db.reset();
}

leveldb::Status LDB::Read(const std::string& key, std::string& value) const noexcept {
    return db->Get(readOptions, key, &value);
}

leveldb::Status LDB::Write(const std::string& key, const leveldb::Slice& value) noexcept {
    // The lock spans the ancestor tests and the batch: without it, an ancestor that another thread
    // stores in between would be overwritten with the empty value.
    const WriteGuard guard = lockWrites();
    leveldb::WriteBatch batch;
    const KeyList ancestors = ancestorsOf(key);
    if (!ancestors.empty()) {
        // One iterator serves every ancestor: making it costs more than a seek.
        const std::unique_ptr<leveldb::Iterator> it(db->NewIterator(readOptions));
        for (const std::string& ancestor : ancestors)
            if (!isAt(*it, ancestor)) batch.Put(ancestor, leveldb::Slice());
    }
    batch.Put(key, value);
    return db->Write(writeOptions, &batch);
}

bool LDB::Exists(const leveldb::Slice& key) const noexcept {
    const std::unique_ptr<leveldb::Iterator> it(db->NewIterator(readOptions));
    return isAt(*it, key);
}

leveldb::Status LDB::Delete(const std::string& key) noexcept {
    const WriteGuard guard = lockWrites();
    return db->Delete(writeOptions, key);
}

std::unique_ptr<LDB::KeyList> LDB::listSubkeys(const leveldb::Slice& prefix,
                                               std::size_t depth) const noexcept {
    auto keys = std::make_unique<KeyList>();
    // For prefix "/readers" and depth 1 the wanted level is 1 + 1 = 2, which "/readers/r" has and
    // "/readers/r/x" does not.
    const std::size_t level = levelOf(prefix) + depth;
    const std::unique_ptr<leveldb::Iterator> it(db->NewIterator(readOptions));
    // Walks the whole subtree and filters by level, so the cost follows the number of keys below
    // start, not the number returned.
    const auto collectBelow = [&](const std::string& start) {
        for (it->Seek(start); it->Valid() && it->key().starts_with(start); it->Next())
            if (levelOf(it->key()) == level) keys->push_back(it->key().ToString());
    };

    std::string below = prefix.ToString();
    if (below.empty() || below.back() != key_separator) {
        // Whole components only: "/card" covers itself and "/card/...", never "/cards".
        it->Seek(prefix);
        if (it->Valid() && it->key() == prefix && levelOf(prefix) == level)
            keys->push_back(prefix.ToString());
        // Seeking again from "/card/" skips keys such as "/card-x", which sort between "/card" and
        // "/card/".
        below += key_separator;
    }
    collectBelow(below);
    return keys;
}

std::unique_ptr<LDB::KeyList> LDB::listKeysStarting(const leveldb::Slice& prefix) const noexcept {
    auto keys = std::make_unique<KeyList>();
    const std::unique_ptr<leveldb::Iterator> it(db->NewIterator(readOptions));
    for (it->Seek(prefix); it->Valid() && it->key().starts_with(prefix); it->Next())
        keys->push_back(it->key().ToString());
    return keys;
}

std::unique_ptr<LDB::KeyList> LDB::listKeysBetween(const leveldb::Slice& first,
                                                   const leveldb::Slice& last) const noexcept {
    auto keys = std::make_unique<KeyList>();
    const std::unique_ptr<leveldb::Iterator> it(db->NewIterator(readOptions));
    for (it->Seek(first); it->Valid() && it->key().compare(last) <= 0; it->Next())
        keys->push_back(it->key().ToString());
    return keys;
}

std::unique_ptr<LDB::References> LDB::ReadRefs(const std::string& subject) const noexcept {
    const bool root = subject == key_separator_string;
    // "/" takes the top nodes, "/cards" its children, and a deeper subject looks two levels down:
    // for "/cards/7" the key "/cards/7/files/1" splits into five fields, which puts "1" under
    // "files".
    const std::size_t depth = root ? 0 : levelOf(subject) == 1 ? 1 : 2;
    std::unique_ptr<KeyList> keys = listSubkeys(subject, depth);
    // For "/a/b/c" with nothing two levels down, this finds "/a/b/c/d", which again has five
    // fields and puts "d" under "c".
    if (keys->empty()) keys = listSubkeys(subject, 1);

    auto refs = std::make_unique<References>();
    std::vector<std::string_view> p;
    for (const std::string& key : *keys) {
        splitFields(key, p);
        if (root)
            (*refs)[key_separator_string].emplace_back(p[1]);
        else if (p.size() >= 5)
            (*refs)[std::string(p[3])].emplace_back(p[4]);
        else if (p.size() == 3)
            (*refs)[std::string(p[1])].emplace_back(p[2]);
    }
    return refs;
}

void LDB::RemoveViolatile() noexcept {
    const WriteGuard guard = lockWrites();
    // "/" is level 1, so depth 2 selects level 3. Roots match by leading bytes, so "/a/b/c1" also
    // collects "/a/b/c10"; that key is a root itself, and deleting it twice in one batch changes
    // nothing.
    deleteKeysStarting(*listSubkeys(key_separator_string, 2));
}

void LDB::RemoveDonglingNodes() noexcept {
    // The lock joins the count to the deletion, so no other writer can add a second level-4 node
    // in between.
    const WriteGuard guard = lockWrites();
    const std::unique_ptr<KeyList> levelFour = listSubkeys(key_separator_string, 3);
    if (levelFour->size() == 1) deleteKeysStarting(*levelFour);
}

void LDB::deleteKeysStarting(const KeyList& roots) noexcept {
    if (roots.empty()) return;
    leveldb::WriteBatch batch;
    for (const std::string& root : roots) {
        const std::unique_ptr<KeyList> below = listKeysStarting(root);
        for (const std::string& key : *below) batch.Delete(key);
    }
    db->Write(writeOptions, &batch);
}

std::shared_ptr<LDB::Transaction> LDB::BeginTransaction() noexcept {
    return std::make_shared<Transaction>(*this);
}

LDB::WriteGuard LDB::lockWrites() noexcept {
    // Trying first means that writersWaiting counts threads about to block; a thread that already
    // owns the recursive lock normally passes here without being counted.
    WriteGuard guard(writeMutex, std::try_to_lock);
    if (!guard.owns_lock()) {
        ++writersWaiting;
        guard.lock();
        --writersWaiting;
    }
    return guard;
}

int LDB::waitingWriters() const noexcept { return writersWaiting.load(); }

bool LDB::isAt(leveldb::Iterator& it, const leveldb::Slice& key) {
    it.Seek(key);
    return it.Valid() && it.key() == key;
}

LDB::KeyList LDB::ancestorsOf(const std::string& key) {
    KeyList ancestors;
    std::string prefix;
    const boost::char_separator<char> separator(key_separator_string.c_str());
    // The tokenizer drops empty components. "/a/b/c" gives "/a" and "/a/b" and stops at the key
    // itself; "/a/b/" never equals a built prefix, so "/a/b" is returned as an ancestor too.
    for (const std::string& component : boost::tokenizer<boost::char_separator<char>>(key, separator)) {
        prefix += key_separator;
        prefix += component;
        if (prefix == key) break;
        ancestors.push_back(prefix);
    }
    return ancestors;
}
