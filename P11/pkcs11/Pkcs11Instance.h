#pragma once

#include <p11-kit/pkcs11.h>

namespace pkcs11 {

// The initialised library: its slots, from C_Initialize to C_Finalize. It has no slot yet.
class Pkcs11Instance {
public:
    // Writes the number of slots to pulCount (never null) and their identifiers to pSlotList when
    // it is not null.
    void getSlotList(CK_BBOOL& tokenPresent, CK_SLOT_ID_PTR pSlotList, CK_ULONG_PTR pulCount);
    // Ends the instance's work before C_Finalize drops it.
    void finalize();
};

}  // namespace pkcs11
