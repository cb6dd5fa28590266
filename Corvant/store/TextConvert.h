#pragma once

#include <string>

// The one place where configured paths become the UTF-8 text the server works in. On this
// platform both are UTF-8 already, so the text comes back unchanged.
class TextConvert {
public:
    static std::string makeUTF8String(const std::string& text);
};
