#pragma once

#include <p11-kit/pkcs11.h>

#include <boost/date_time/posix_time/posix_time_types.hpp>

namespace pkcs11 {

// The work of C_WaitForSlotEvent: the first queued slot event after bringing the slots in step with
// the repository. A blocking wait polls the repository again after each interval until an event
// comes, and ends with CKR_CRYPTOKI_NOT_INITIALIZED as soon as C_Finalize runs. It holds the API
// lock only while it polls, never while it waits.
class SlotEventWait {
public:
    static const boost::posix_time::time_duration pollInterval;

    SlotEventWait() = delete;

    static CK_RV run(CK_FLAGS flags, CK_SLOT_ID_PTR pSlot, CK_VOID_PTR pReserved);
};

}  // namespace pkcs11
