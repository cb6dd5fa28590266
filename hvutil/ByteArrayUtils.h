#pragma once

#include <cstdint>

#include "hvutil/ByteArray.h"

namespace hv::util::array {

// Free-standing operations that make new arrays from existing ones.
class ByteArrayUtils {
public:
    ByteArrayUtils() = delete;

    static ByteArray trimLeft(ByteArray array, std::uint8_t byte);
    static ByteArray trimRight(ByteArray array, std::uint8_t byte);
    // Cut to `length`, or extended with `fill` up to it.
    static ByteArray padd(ByteArray array, std::uint64_t length, std::uint8_t fill);
    // The bytes from `start`, as many as the mask holds (fewer at the end), XOR-ed with the mask.
    static ByteArray exor(ByteArray array, std::uint64_t start, ByteArray mask);
    static bool compare(ByteArray first, std::uint64_t firstOffset, ByteArray second,
                        std::uint64_t secondOffset, std::uint64_t length);
};

}  // namespace hv::util::array
