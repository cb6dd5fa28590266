/*
 * Reads the location and name of the store from the configuration and joins them into one path;
 * getDBPath gives a configured path only after configure has run.
 */
#include "Corvant/store/LevelDBConfigurator.h"

#include <Poco/Bugcheck.h>
#include <Poco/Path.h>

#include "Corvant/store/TextConvert.h"

void LevelDBConfigurator::configure(Poco::Util::AbstractConfiguration* pConfig) {
    poco_check_ptr(pConfig);
    location = TextConvert::makeUTF8String(pConfig->getString("leveldb.location", "repoDB"));
    dbName = pConfig->getString("leveldb.name", "defaultRepo");
}

std::string LevelDBConfigurator::getDBPath() const {
    // Poco::Path treats the parent as a directory here, so the location needs no trailing
    // separator.
    return Poco::Path(Poco::Path(location.path()), dbName).toString();
}

void LevelDBConfigurator::configureLevelDB(Poco::Util::AbstractConfiguration* pConfig) {
    poco_check_ptr(pConfig);
}
