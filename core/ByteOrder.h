#pragma once

#include "core/Types.h"

// The module runs on little-endian hosts only; these reverse the byte order so a value copied
// to memory afterwards reads most significant byte first.
namespace core {

inline u2 ToBigEndian(u2 value) { return __builtin_bswap16(value); }

inline u4 ToBigEndian(u4 value) { return __builtin_bswap32(value); }

inline u8 ToBigEndian(u8 value) { return __builtin_bswap64(value); }

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the crypto core assumes a little-endian host");

}  // namespace core
