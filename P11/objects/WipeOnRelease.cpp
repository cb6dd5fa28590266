/*
 * Supplies a shared_ptr deleter that overwrites a byte array before freeing it, and factories that
 * attach it, so the wipe happens when the last owner lets go.
 */
#include "P11/objects/WipeOnRelease.h"

#include "core/secure_wipe.h"

namespace pkcs11 {

void WipeOnRelease::operator()(core::u1Array* array) const {
    if (array != nullptr && array->GetLength() != 0) {
        secure_wipe(array->GetBuffer(), array->GetLength());
    }
    std::default_delete<core::u1Array>()(array);
}

std::shared_ptr<core::u1Array> WipeOnRelease::makeArray(core::u8 length) {
    // Should the control block fail to allocate, shared_ptr hands the array to the deleter.
    return std::shared_ptr<core::u1Array>(std::make_unique<core::u1Array>(length).release(), WipeOnRelease{});
}

// A null source gives a null result, whereas an empty source gives an array of length zero;
// callers can tell the two apart.
std::shared_ptr<core::u1Array> WipeOnRelease::copyOf(const core::u1Array* source) {
    if (source == nullptr) {
        return nullptr;
    }
    return copyOf(source->GetBuffer(), source->GetLength());
}

std::shared_ptr<core::u1Array> WipeOnRelease::copyOf(const core::u1* source, core::u8 length) {
    std::shared_ptr<core::u1Array> copy = makeArray(length);
    copy->SetBuffer(source);
    return copy;
}

}  // namespace pkcs11
