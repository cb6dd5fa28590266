#pragma once

#include <string>

#include "HexBytes.h"
#include "core/u1Array.h"

// Byte arrays as hex text and back, for readable expected values.
namespace testhex {

inline std::string hexOf(const core::u1Array& array) { return hex(array.GetBuffer(), array.GetLength()); }

inline core::u1Array arrayOf(const std::string& hexText) { return core::u1Array(bytes(hexText)); }

}  // namespace testhex
