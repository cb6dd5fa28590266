/*
 * Trims, pads, XORs and compares byte arrays. Parameters are taken by value, so the callers'
 * arrays stay unchanged.
 */
#include "hvutil/ByteArrayUtils.h"

#include <algorithm>
#include <cstring>

namespace hv::util::array {

ByteArray ByteArrayUtils::trimLeft(ByteArray array, std::uint8_t byte) {
    std::uint64_t start = 0;
    while (start < array.size() && array[start] == byte) {
        ++start;
    }
    // 00 00 05 00 trimmed of 00 gives 05 00; if every byte matches, the length is 0 and the result
    // empty.
    return ByteArray(array.size() - start, array.data() + start);
}

ByteArray ByteArrayUtils::trimRight(ByteArray array, std::uint8_t byte) {
    std::uint64_t end = array.size();
    while (end > 0 && array[end - 1] == byte) {
        --end;
    }
    return ByteArray(end, array.data());
}

ByteArray ByteArrayUtils::padd(ByteArray array, std::uint64_t length, std::uint8_t fill) {
    // Filled first, then overlaid: AB CD with fill 00 gives AB CD 00 00 for length 4, and AB for
    // length 1.
    ByteArray result(length, fill);
    ByteArray::copy(result, 0, array, 0, std::min(length, array.size()));
    return result;
}

ByteArray ByteArrayUtils::exor(ByteArray array, std::uint64_t start, ByteArray mask) {
    if (start >= array.size()) {
        return ByteArray();
    }
    // 5 bytes, start 3 and a mask of 4 give 2 bytes; the mask is not repeated.
    ByteArray result(std::min(mask.size(), array.size() - start), array.data() + start);
    for (std::uint64_t i = 0; i < result.size(); ++i) {
        result[i] ^= mask[i];
    }
    return result;
}

bool ByteArrayUtils::compare(ByteArray first, std::uint64_t firstOffset, ByteArray second,
                             std::uint64_t secondOffset, std::uint64_t length) {
    // A range outside either array means unequal, not an exception.
    if (!ByteArray::hasBytes(first, firstOffset, length) ||
        !ByteArray::hasBytes(second, secondOffset, length)) {
        return false;
    }
    return length == 0 || std::memcmp(first.data() + firstOffset, second.data() + secondOffset, length) == 0;
}

}  // namespace hv::util::array
