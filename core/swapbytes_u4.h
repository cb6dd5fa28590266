#pragma once

#include <cstdint>

// Reverses the four bytes of a 32-bit value.
inline std::uint32_t swapbytes_u4(std::uint32_t value) { return __builtin_bswap32(value); }
