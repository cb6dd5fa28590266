/*
 * Holds a start-up error as an exception_ptr, null until one is recorded; rethrow requires
 * happened() to be true.
 */
#include "Corvant/StartUpFailure.h"

#include <utility>

void StartUpFailure::record(std::exception_ptr error) {
    if (!first) first = std::move(error);
}

bool StartUpFailure::happened() const { return static_cast<bool>(first); }

void StartUpFailure::rethrow() const { std::rethrow_exception(first); }
