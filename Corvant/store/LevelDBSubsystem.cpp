#include "Corvant/store/LevelDBSubsystem.h"

#include <Poco/Exception.h>
#include <Poco/Format.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

namespace {
// Whether status is LevelDB's refusal to open the store at path because another opener holds its
// LOCK file: another handle in this process (LevelDB's own table of held locks), or another
// process (fcntl's answer to a lock already taken). Any other failure to take the lock, such as a
// file system without locks, is not.
bool isHeldByAnotherOpener(const leveldb::Status& status, const std::string& path) {
    if (!status.IsIOError()) return false;
    // The store's path as LDB::open hands it to LevelDB.
    const std::string context = "lock " + Poco::Path(path).toString() + "/LOCK";
    const std::string text = status.ToString();
    const char* const reasons[] = {"already held by process", std::strerror(EAGAIN), std::strerror(EACCES)};
    for (const char* reason : reasons) {
        if (text == leveldb::Status::IOError(context, reason).ToString()) return true;
    }
    return false;
}
}  // namespace

LevelDBSubsystem::LevelDBSubsystem(std::string folder)
    : folder(std::move(folder)), ldb(std::make_shared<LDB>()) {}

LevelDBSubsystem::~LevelDBSubsystem() = default;

const char* LevelDBSubsystem::name() const { return "Quillora LevelDB Subsystem"; }

std::shared_ptr<LDB> LevelDBSubsystem::getLDB() { return ldb; }

Poco::Logger& LevelDBSubsystem::logger() const { return *log; }

void LevelDBSubsystem::initialize(Poco::Util::Application& app) {
    log = &app.logger();
    const std::string subsystem(name());
    logger().debug(Poco::format("[%s] database location: %s", subsystem, folder));

    leveldb::Status status = ldb->open(folder, true);
    // Only damage is worth a repair: any other failure (a LOCK held by a running server, say)
    // means the store may be live, and repairing it would harm that server's data.
    const bool damaged = status.IsCorruption();
    if (damaged) status = repairAndOpen(folder);
    if (status.ok()) {
        ldb->RemoveViolatile();
        return;
    }
    if (isHeldByAnotherOpener(status, folder))
        fail(Poco::format("database in use by another server in location: %s (%s)", folder,
                          status.ToString()));
    // Any other failure (a LOCK file the server may not write, say) is told in LevelDB's own words:
    // calling such a store corrupted could lead its user to delete a sound one.
    if (!damaged)
        fail(Poco::format("database cannot be opened in location: %s (%s)", folder, status.ToString()));
    logger().critical(Poco::format("[%s] %s", subsystem, status.ToString()));
    // "locaiton" is misspelt on purpose: the log line keeps its established text.
    logger().critical(Poco::format("[%s] database corrupted in locaiton: %s", subsystem, folder));
    throw Poco::RuntimeException(Poco::format("database corrupted in location: %s", folder), 0);
}

void LevelDBSubsystem::uninitialize() { ldb->RemoveViolatile(); }

leveldb::Status LevelDBSubsystem::repairAndOpen(const std::string& path) {
    logger().critical(
        Poco::format("[%s] database corrupted, repair database: %s", std::string(name()), path));
    const leveldb::Status status = LDB::repair(path);
    if (!status.ok()) return status;
    return ldb->open(path, true);
}

void LevelDBSubsystem::fail(const std::string& reason) const {
    logger().critical(Poco::format("[%s] %s", std::string(name()), reason));
    throw Poco::RuntimeException(reason, 0);
}
