/*
 * Percent-encodes a value byte by byte so that it stays within one path segment: "a/b" becomes
 * "a%2Fb".
 */
#include "Corvant/tavrel/PathSegment.h"

namespace tavrel {

std::string encodePathSegment(const std::string& value) {
    if (value == ".") return "%2E";
    if (value == "..") return "%2E%2E";
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(value.size());
    for (const char c : value) {
        // Where char is signed, bytes from 0x80 up would otherwise give negative table indexes.
        const auto byte = static_cast<unsigned char>(c);
        const bool structural = c == '/' || c == '?' || c == '#' || c == '%';
        if (structural || byte <= 0x20 || byte >= 0x7F) {
            out += '%';
            out += hex[byte >> 4];
            out += hex[byte & 0x0F];
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace tavrel
