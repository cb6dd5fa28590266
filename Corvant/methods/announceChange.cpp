/*
 * Calls the given function and logs a std::exception from it instead of passing it on; an
 * exception of any other type still reaches the caller.
 */
#include "Corvant/methods/announceChange.h"

#include <Poco/Format.h>

#include <exception>

void announceChange(const PublishFunction& publish, Poco::Logger& logger, const std::string& subject,
                    const std::string& typeOfChange) {
    try {
        publish(subject, typeOfChange);
    } catch (const std::exception& e) {
        logger.error(Poco::format("[CommandDispatcher] %s of %s stored but not published: %s", typeOfChange,
                                  subject, std::string(e.what())));
    }
}
