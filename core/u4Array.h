#pragma once

#include "core/ValueArray.h"

namespace core {

// Nullable array of unsigned 32-bit values in host byte order.
class u4Array : public ValueArray<u4Array, u4> {
public:
    using ValueArray::ValueArray;

    // Both throw ArgumentOutOfRangeException (empty message) for an index at or past GetLength().
    void SetU4At(u4 index, u4 value) { setAt(index, value); }
    u4 ReadU4At(u4 index) const { return readAt(index); }
};

}  // namespace core
