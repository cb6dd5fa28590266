#pragma once

#include <Poco/Util/AbstractConfiguration.h>

// Makes every file channel of the logging configuration, a named one or a logger's own, a
// DroppingFileChannel, so that no line the server cannot write to its log disturbs its work. To be
// called before the logging subsystem reads the configuration; its files keep naming Poco's class.
void useDroppingFileChannels(Poco::Util::AbstractConfiguration& config);
