/*
 * Keeps a session's state in step with the login role that its slot reports. Each getState call
 * asks the slot again and passes the role to updateState, which combines it with the read-write
 * flag and stores the result that getState returns.
 */
#include "P11/pkcs11/Session.h"

#include "P11/pkcs11/Log.h"
#include "P11/pkcs11/Pkcs11CommonDefinitions.h"
#include "P11/pkcs11/Slot.h"
#include "core/Pkcs11Exception.h"

namespace pkcs11 {

Session::Session(Slot* slot, CK_SLOT_ID slotId, CK_SESSION_HANDLE handle, bool readWrite)
    : readWrite_(readWrite), handle_(handle), slotId_(slotId), slot_(slot) {
    // Needs slot_ and slotId_ set already; if the role is CKU_SO and the session read-only, the
    // exception leaves no session behind.
    getState();
}

Session::~Session() {
    Log::begin("Session::~Session");
    Log::end("Session::~Session");
}

CK_STATE Session::getState() {
    Log::begin("Session::getState");
    const CK_ULONG role = slot_->getUserType(slotId_);
    Log::logCK_USER_TYPE("updateState", role);
    updateState(role);
    Log::end("Session::getState");
    return state_;
}

void Session::updateState(CK_ULONG role) {
    switch (role) {
        case Pkcs11CommonDefinitions::noRole:
            state_ = readWrite_ ? CKS_RW_PUBLIC_SESSION : CKS_RO_PUBLIC_SESSION;
            break;
        case CKU_USER:
            state_ = readWrite_ ? CKS_RW_USER_FUNCTIONS : CKS_RO_USER_FUNCTIONS;
            break;
        case CKU_SO:
            if (!readWrite_) {
                throw Pkcs11Exception(CKR_SESSION_READ_ONLY);
            }
            // Cryptoki has no read-only state for the security officer, hence the check above.
            state_ = CKS_RW_SO_FUNCTIONS;
            break;
        default:
            break;
    }
}

CK_FLAGS Session::getFlags() const {
    return readWrite_ ? CKF_RW_SESSION | CKF_SERIAL_SESSION : CKF_SERIAL_SESSION;
}

bool Session::isReadWrite() const { return readWrite_; }

CK_SLOT_ID Session::getSlotID() const { return slotId_; }

CK_SESSION_HANDLE Session::getHandle() const { return handle_; }

}  // namespace pkcs11
