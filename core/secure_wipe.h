#pragma once

#include <cstddef>

// Zeroes len bytes at p in a way the optimiser cannot drop, for key material and other
// secrets that are about to be released. An empty range may be null.
void secure_wipe(void* p, std::size_t len);
