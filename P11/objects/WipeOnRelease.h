#pragma once

#include <memory>

#include "core/Types.h"
#include "core/u1Array.h"

namespace pkcs11 {

// Releases a byte array that holds a secret (key material, a PIN, a seed), wiping its bytes first
// so that they do not stay behind in freed memory.
struct WipeOnRelease {
    void operator()(core::u1Array* array) const;

    // A zero-filled array of that length, released through this deleter.
    static std::shared_ptr<core::u1Array> makeArray(core::u8 length);
    // A copy of source in such an array; no array when there is no source.
    static std::shared_ptr<core::u1Array> copyOf(const core::u1Array* source);
    // A copy of the length bytes at source in such an array; zeros when source is null.
    static std::shared_ptr<core::u1Array> copyOf(const core::u1* source, core::u8 length);
};

}  // namespace pkcs11
