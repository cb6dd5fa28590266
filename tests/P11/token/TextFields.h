#pragma once

#include <p11-kit/pkcs11.h>

#include <cstddef>
#include <string>

// A fixed-length text field as it stands, blanks included.
template <std::size_t N>
std::string textOf(const CK_UTF8CHAR (&field)[N]) {
    return std::string(reinterpret_cast<const char*>(field), N);
}

inline std::string padded(const std::string& text, std::size_t length) {
    return text + std::string(length - text.size(), ' ');
}
