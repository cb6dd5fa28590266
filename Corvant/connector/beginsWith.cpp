/*
 * Compares only the first prefix.size() characters, so a shorter text gives false and an empty
 * prefix matches.
 */
#include "Corvant/connector/beginsWith.h"

bool beginsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}
