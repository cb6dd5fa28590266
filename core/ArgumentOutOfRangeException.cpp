/*
 * Hands its message to Exception, replacing null before the base sees it.
 */
#include "core/ArgumentOutOfRangeException.h"

namespace core {

ArgumentOutOfRangeException::ArgumentOutOfRangeException(const char* message)
    : Exception(message != nullptr ? message : "") {}

}  // namespace core
