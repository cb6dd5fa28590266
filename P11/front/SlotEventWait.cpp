#include "P11/front/SlotEventWait.h"

#include <boost/thread/lock_guard.hpp>
#include <boost/thread/locks.hpp>
#include <cstdint>
#include <memory>

#include "P11/front/Globals.h"
#include "P11/token/Pkcs11CommonDefinitions.h"
#include "P11/token/Pkcs11Instance.h"
#include "P11/trace/Log.h"

namespace pkcs11 {

namespace {

std::uint64_t finalizations() {
    const boost::lock_guard<boost::mutex> lock(g_WaitForSlotEventMutex);
    return g_FinalizeCount;
}

// Under the API lock: polls, then takes the oldest event of the first slot in list order that has one.
bool takeEvent(Pkcs11Instance& instance, CK_SLOT_ID_PTR pSlot) {
    for (const std::shared_ptr<Slot>& slot : instance.getSlotList()) {
        const CK_SLOT_ID event = slot->getEvent();
        if (event != Pkcs11CommonDefinitions::invalidSlotId) {
            *pSlot = event;
            Log::log("C_WaitForSlotEvent: slot [%ld]", static_cast<long>(event));
            return true;
        }
    }
    return false;
}

}  // namespace

const boost::posix_time::time_duration SlotEventWait::pollInterval = boost::posix_time::seconds(1);

CK_RV SlotEventWait::run(CK_FLAGS flags, CK_SLOT_ID_PTR pSlot, CK_VOID_PTR pReserved) {
    Globals& globals = Globals::current();
    std::uint64_t seen = 0;
    {
        const boost::lock_guard<boost::mutex> lock(globals.getApiMutex());
        const std::shared_ptr<Pkcs11Instance> instance = globals.getPkcs11Instance();
        if (!instance) {
            return CKR_CRYPTOKI_NOT_INITIALIZED;
        }
        if (pReserved != nullptr || pSlot == nullptr) {
            return CKR_ARGUMENTS_BAD;
        }
        if (takeEvent(*instance, pSlot)) {
            return CKR_OK;
        }
        if ((flags & CKF_DONT_BLOCK) != 0) {
            return CKR_NO_EVENT;
        }
        // Read under the API lock, so a C_Finalize after this point is never missed.
        seen = finalizations();
    }
    Log::log("C_WaitForSlotEvent: Block until new smart card or reader event...");
    for (;;) {
        bool finalized = false;
        {
            boost::unique_lock<boost::mutex> lock(g_WaitForSlotEventMutex);
            finalized = g_WaitForSlotEventCondition.timed_wait(lock, pollInterval,
                                                               [seen] { return g_FinalizeCount != seen; });
        }
        // The wait's mutex is released before the API lock is taken: C_Finalize takes them the other way.
        const boost::lock_guard<boost::mutex> lock(globals.getApiMutex());
        const std::shared_ptr<Pkcs11Instance> instance = globals.getPkcs11Instance();
        if (finalized || !instance || finalizations() != seen) {
            Log::log("WaitForSlotEvent: Unblocked");
            return CKR_CRYPTOKI_NOT_INITIALIZED;
        }
        if (takeEvent(*instance, pSlot)) {
            Log::log("WaitForSlotEvent: Unblocked");
            return CKR_OK;
        }
    }
}

}  // namespace pkcs11
