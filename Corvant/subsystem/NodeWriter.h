#pragma once

#include <Poco/Logger.h>

#include <string>

#include "Corvant/store/LDB.h"
#include "Corvant/subsystem/PublisherSubsystem.h"

// Writes a subsystem's nodes into the store and announces them. A write that fails is logged at
// error level, and the caller announces nothing for it: a failure must not reach subscribers as a
// change.
class NodeWriter {
public:
    NodeWriter(LDB& store, PublisherSubsystem& publisher, std::string subsystemName, Poco::Logger& logger);

    // True when the value is stored.
    bool write(const std::string& path, const std::string& value) const;
    void publish(const std::string& path, const std::string& typeOfChange) const;
    // Writes, and publishes only what was stored.
    bool writeAndPublish(const std::string& path, const std::string& value,
                         const std::string& typeOfChange) const;

private:
    LDB& store;
    PublisherSubsystem& publisher;
    std::string name;
    Poco::Logger& logger;
};
