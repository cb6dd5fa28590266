#pragma once

#include <Poco/Logger.h>
#include <Poco/Util/Application.h>
#include <Poco/Util/Subsystem.h>

#include <memory>

#include "Corvant/store/LDB.h"

// Owns the node store: opens it at start-up (repairing it once when LevelDB finds it
// corrupted, and failing as "in use" when another opener holds it), clears the volatile nodes at
// start and stop, and hands it to every user.
class LevelDBSubsystem : public Poco::Util::Subsystem {
public:
    LevelDBSubsystem();
    ~LevelDBSubsystem() override;

    const char* name() const override;
    std::shared_ptr<LDB> getLDB();
    // The application's logger once initialize has begun.
    Poco::Logger& logger() const;

protected:
    void initialize(Poco::Util::Application& app) override;
    void uninitialize() override;

private:
    // Opens the store at path; after a Corruption, repairs it and opens it once more.
    leveldb::Status openOrRepair(const std::string& path);

    std::shared_ptr<LDB> ldb;
    Poco::Logger* log = &Poco::Logger::root();
};
