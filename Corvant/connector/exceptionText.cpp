/*
 * Chooses by run-time type, so a Poco exception caught as std::exception still reports its
 * message, which its what() leaves out.
 */
#include "Corvant/connector/exceptionText.h"

#include <Poco/Exception.h>

std::string exceptionText(const std::exception& e) {
    if (const auto* poco = dynamic_cast<const Poco::Exception*>(&e)) return poco->displayText();
    return e.what();
}
