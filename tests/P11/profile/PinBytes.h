#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "hvutil/ByteArray.h"

// PINs as the tests write them, and byte arrays in a form whose mismatches gtest prints.
inline hv::util::array::ByteArray pinOf(const std::string& text) { return hv::util::array::ByteArray(text); }

inline std::vector<std::uint8_t> bytesOf(const hv::util::array::ByteArray& array) {
    return std::vector<std::uint8_t>(array.data(), array.data() + array.size());
}
