#pragma once

#include <Poco/File.h>
#include <Poco/Util/AbstractConfiguration.h>

#include <string>

// Where the node store lives: "leveldb.location" (default "repoDB") and "leveldb.name"
// (default "defaultRepo").
class LevelDBConfigurator {
public:
    // Reads both keys and creates the location directory with its parents.
    void configure(Poco::Util::AbstractConfiguration* pConfig);
    // The store's directory: the name inside the location.
    std::string getDBPath() const;

private:
    Poco::File location;
    std::string dbName;
};
