#pragma once

#include <Poco/File.h>
#include <Poco/Util/AbstractConfiguration.h>

#include <string>

// Where the node store lives: "leveldb.location" (default "repoDB") and "leveldb.name"
// (default "defaultRepo"). Both operations raise Poco::NullPointerException for a null
// configuration.
class LevelDBConfigurator {
public:
    // Reads both keys; it makes no folder (the server's frame makes the store's, with its parents).
    void configure(Poco::Util::AbstractConfiguration* pConfig);
    // The store's directory: the name inside the location.
    std::string getDBPath() const;
    // Checks that there is a configuration and reads nothing from it: the store takes no settings
    // beyond its location, which configure reads.
    void configureLevelDB(Poco::Util::AbstractConfiguration* pConfig);

private:
    Poco::File location;
    std::string dbName;
};
