/*
 * Keeps its own copy of the message, which what() points into.
 */
#include "core/Exception.h"

namespace core {

Exception::Exception(const std::string& message) : std::runtime_error(message), message_(message) {}

const char* Exception::what() const noexcept { return message_.c_str(); }

}  // namespace core
