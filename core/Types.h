#pragma once

#include <cstdint>

// Fixed-width names used throughout the token module's crypto core.
namespace core {
using u1 = std::uint8_t;
using u2 = std::uint16_t;
using u4 = std::uint32_t;
using u8 = std::uint64_t;
using s4 = std::int32_t;
using s8 = std::int64_t;
}  // namespace core
