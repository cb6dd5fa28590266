/*
 * Edits the logging configuration in memory so that Poco builds the dropping channel where
 * "FileChannel" was named. The class is registered with Poco's default logging factory first,
 * because the name written into the configuration must be one that factory can create.
 */
#include "Corvant/logging/useDroppingFileChannels.h"

#include <Poco/Instantiator.h>
#include <Poco/LoggingFactory.h>

#include <string>

#include "Corvant/logging/DroppingFileChannel.h"

namespace {

void registerChannelClass() {
    // Poco's factory refuses a second registration of a name.
    static const bool registered = [] {
        // The factory takes ownership of the instantiator. The static's initializer runs once even
        // when several threads arrive together, so later calls register nothing.
        Poco::LoggingFactory::defaultFactory().registerChannelClass(
            DroppingFileChannel::className, new Poco::Instantiator<DroppingFileChannel, Poco::Channel>);
        return true;
    }();
    (void)registered;
}

// Each name below `key`, with `suffix` appended, is the key of a channel class.
void replaceFileChannelClasses(Poco::Util::AbstractConfiguration& config, const std::string& key,
                               const std::string& suffix) {
    Poco::Util::AbstractConfiguration::Keys names;
    config.keys(key, names);
    for (const std::string& name : names) {
        const std::string classKey = key + "." + name + suffix;
        // With ".class", the name "file" gives "logging.channels.file.class". A missing key reads
        // as "" and stays unset, as for a logger that only refers to a named channel; other
        // channel classes are left alone.
        if (config.getString(classKey, "") == "FileChannel")
            config.setString(classKey, DroppingFileChannel::className);
    }
}

}  // namespace

void useDroppingFileChannels(Poco::Util::AbstractConfiguration& config) {
    registerChannelClass();
    replaceFileChannelClasses(config, "logging.channels", ".class");
    replaceFileChannelClasses(config, "logging.loggers", ".channel.class");
}
