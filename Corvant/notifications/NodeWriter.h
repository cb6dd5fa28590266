#pragma once

#include <Poco/Logger.h>

#include <string>

#include "Corvant/publisher/PublishFunction.h"
#include "Corvant/store/LDB.h"

// Writes a subsystem's nodes into the store and announces them. A change the store refuses is
// logged at error level and announced to nobody: a failure must not reach subscribers as a change.
class NodeWriter {
public:
    NodeWriter(LDB& store, PublishFunction publish, std::string subsystemName, Poco::Logger& logger);

    // True when the value is stored.
    bool write(const std::string& path, const std::string& value) const;
    void publish(const std::string& path, const std::string& typeOfChange) const;
    // Writes, and publishes only what was stored.
    bool writeAndPublish(const std::string& path, const std::string& value,
                         const std::string& typeOfChange) const;
    // Deletes the node alone (its descendants stay) and publishes its removal once it is gone.
    bool removeAndPublish(const std::string& path) const;

private:
    LDB& store;
    PublishFunction announce;
    std::string name;
    Poco::Logger& logger;
};
