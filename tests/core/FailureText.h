#pragma once

#include <functional>
#include <stdexcept>
#include <string>

// The text an operation fails with, or "" when it succeeds; the core's parsers report a
// malformed input as a std::runtime_error carrying one word.
inline std::string failure(const std::function<void()>& operation) {
    try {
        operation();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "";
}
