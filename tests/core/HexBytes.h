/*
 * Converts between hex text and bytes in both directions; the text produced is lower case without
 * spaces, so expected strings must be written that way.
 */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Hex text <-> bytes for readable expected values in the core tests. Spaces are ignored.
namespace testhex {

inline std::vector<std::uint8_t> bytes(const std::string& hex) {
    std::vector<std::uint8_t> out;
    std::string digits;
    for (char c : hex) {
        if (c != ' ') {
            digits += c;
        }
    }
    // Digits are read in pairs and an unpaired last one is dropped: "abc" gives the single byte
    // AB.
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2) {
        out.push_back(static_cast<std::uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
    }
    return out;
}

inline std::string hex(const std::uint8_t* data, std::size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < size; ++i) {
        // The high half goes first, so 0x1F becomes "1f".
        out += digits[data[i] >> 4];
        out += digits[data[i] & 0xF];
    }
    return out;
}

inline std::string hex(const std::vector<std::uint8_t>& data) { return hex(data.data(), data.size()); }

}  // namespace testhex
