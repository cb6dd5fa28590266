/*
 * Reports zero slots by writing the count alone; ending the instance takes no work.
 */
#include "P11/pkcs11/Pkcs11Instance.h"

namespace pkcs11 {

void Pkcs11Instance::getSlotList(CK_BBOOL& /*tokenPresent*/, CK_SLOT_ID_PTR /*pSlotList*/,
                                 CK_ULONG_PTR pulCount) {
    *pulCount = 0;
}

void Pkcs11Instance::finalize() {}

}  // namespace pkcs11
