#include "Corvant/store/LevelDBSubsystem.h"

#include <Poco/Exception.h>
#include <Poco/Format.h>

#include "Corvant/store/LevelDBConfigurator.h"

LevelDBSubsystem::LevelDBSubsystem() : ldb(std::make_shared<LDB>()) {}

LevelDBSubsystem::~LevelDBSubsystem() = default;

const char* LevelDBSubsystem::name() const { return "Quillora LevelDB Subsystem"; }

std::shared_ptr<LDB> LevelDBSubsystem::getLDB() { return ldb; }

Poco::Logger& LevelDBSubsystem::logger() const { return *log; }

void LevelDBSubsystem::initialize(Poco::Util::Application& app) {
    log = &app.logger();
    std::string path;
    {
        LevelDBConfigurator configurator;
        configurator.configure(&app.config());
        path = configurator.getDBPath();
    }
    const std::string subsystem(name());
    logger().debug(Poco::format("[%s] database location: %s", subsystem, path));

    const leveldb::Status status = openOrRepair(path);
    if (!status.ok()) {
        logger().critical(Poco::format("[%s] %s", subsystem, status.ToString()));
        // "locaiton" is misspelt on purpose: the log line keeps its established text.
        logger().critical(Poco::format("[%s] database corrupted in locaiton: %s", subsystem, path));
        throw Poco::RuntimeException(Poco::format("database corrupted in location: %s", path), 0);
    }
    ldb->RemoveViolatile();
}

void LevelDBSubsystem::uninitialize() { ldb->RemoveViolatile(); }

leveldb::Status LevelDBSubsystem::openOrRepair(const std::string& path) {
    leveldb::Status status = ldb->open(path, true);
    // Only damage is worth a repair: any other failure (a LOCK held by a running server, say)
    // means the store may be live, and repairing it would harm that server's data.
    if (!status.IsCorruption()) return status;
    logger().critical(
        Poco::format("[%s] database corrupted, repair database: %s", std::string(name()), path));
    status = LDB::repair(path);
    if (!status.ok()) return status;
    return ldb->open(path, true);
}
