#pragma once

#include <Poco/Logger.h>
#include <Poco/Util/Application.h>
#include <Poco/Util/Subsystem.h>

#include <memory>
#include <string>

#include "Corvant/store/LDB.h"

// Owns the node store: opens it at start-up (repairing it once when LevelDB finds it corrupted,
// failing as "in use" when another opener holds it and with LevelDB's reason on any other failure),
// clears the volatile nodes at start and stop, and hands it to every user.
class LevelDBSubsystem : public Poco::Util::Subsystem {
public:
    // The store is the folder at the path `folder`, which its caller has made and checked as one of
    // the user's own: LevelDB makes its files there.
    explicit LevelDBSubsystem(std::string folder);
    ~LevelDBSubsystem() override;

    const char* name() const override;
    std::shared_ptr<LDB> getLDB();
    // The application's logger once initialize has begun.
    Poco::Logger& logger() const;

protected:
    void initialize(Poco::Util::Application& app) override;
    void uninitialize() override;

private:
    // Repairs the damaged store at path and opens it once more.
    leveldb::Status repairAndOpen(const std::string& path);
    // Ends start-up: logs the reason as a critical line and raises it.
    [[noreturn]] void fail(const std::string& reason) const;

    const std::string folder;
    std::shared_ptr<LDB> ldb;
    Poco::Logger* log = &Poco::Logger::root();
};
