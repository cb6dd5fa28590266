#pragma once

#include <exception>
#include <string>

// The text an exception is reported with: the library's display text for its own exceptions,
// what() for any other.
std::string exceptionText(const std::exception& e);
