#pragma once

#include <string>

namespace fake {

// Base64 on one line, as the service writes it.
std::string base64Encode(const std::string& bytes);

// Throws Poco::DataFormatException on text that is not Base64.
std::string base64Decode(const std::string& text);

}  // namespace fake
