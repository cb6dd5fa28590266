#pragma once

#include "core/ValueArray.h"

namespace core {

// Nullable array of unsigned 16-bit values in host byte order.
class u2Array : public ValueArray<u2Array, u2> {
public:
    using ValueArray::ValueArray;

    // Both throw ArgumentOutOfRangeException (empty message) for an index at or past GetLength().
    void SetU2At(u4 index, u2 value) { setAt(index, value); }
    u2 ReadU2At(u4 index) const { return readAt(index); }
};

}  // namespace core
