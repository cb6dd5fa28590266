#pragma once

#include "core/ValueArray.h"

namespace core {

// Nullable array of unsigned 64-bit values in host byte order.
class u8Array : public ValueArray<u8Array, u8> {
public:
    using ValueArray::ValueArray;

    // Both throw ArgumentOutOfRangeException (empty message) for an index at or past GetLength().
    void SetU8At(u4 index, u8 value) { setAt(index, value); }
    u8 ReadU8At(u4 index) const { return readAt(index); }
};

}  // namespace core
