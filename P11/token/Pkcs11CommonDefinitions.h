#pragma once

#include <p11-kit/pkcs11.h>

namespace pkcs11 {

struct Pkcs11CommonDefinitions {
    // No slot, or no slot event.
    static constexpr CK_SLOT_ID invalidSlotId = ~static_cast<CK_SLOT_ID>(0);
    // The logged role of a token that nobody is logged in to.
    static constexpr CK_ULONG noRole = ~static_cast<CK_ULONG>(0);
};

}  // namespace pkcs11
