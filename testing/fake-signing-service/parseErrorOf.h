#pragma once

#include <string>

namespace fake {

// The JSON parser's own text for a malformed body, as the connector passes it on; empty when the
// text parses.
std::string parseErrorOf(const std::string& text);

}  // namespace fake
