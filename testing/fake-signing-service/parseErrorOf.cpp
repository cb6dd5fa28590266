/*
 * Runs the nlohmann parser over a text only to catch the message its exception carries.
 */
#include "parseErrorOf.h"

#include <nlohmann/json.hpp>

namespace fake {

std::string parseErrorOf(const std::string& text) {
    nlohmann::json parsed;
    try {
        parsed = nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception& e) {
        return e.what();
    }
    return {};
}

}  // namespace fake
