#pragma once

#include <Poco/Logger.h>

#include <string>

#include "Corvant/publisher/PublishFunction.h"

// Publishes a change that is already stored. The write cannot be taken back, so a failure to
// publish is logged at error level and the caller still answers with its result.
void announceChange(const PublishFunction& publish, Poco::Logger& logger, const std::string& subject,
                    const std::string& typeOfChange);
