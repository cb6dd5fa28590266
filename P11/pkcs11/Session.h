#pragma once

#include <p11-kit/pkcs11.h>

#include <atomic>

namespace pkcs11 {

class Slot;

// One open session on a slot: its handle, the slot identifier it was opened on, whether it is
// read-write, and its state, which follows the login role of the slot's token.
class Session {
public:
    // Computes the state at once. The slot owns the session; whoever holds a session holds its slot.
    Session(Slot* slot, CK_SLOT_ID slotId, CK_SESSION_HANDLE handle, bool readWrite);
    virtual ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // The state after recomputing it from the token's role.
    CK_STATE getState();
    // Sets the state for a role; a read-only session refuses the security officer with
    // CKR_SESSION_READ_ONLY. Another role value leaves the state as it was.
    void updateState(CK_ULONG role);
    // CKF_SERIAL_SESSION, with CKF_RW_SESSION for a read-write session.
    CK_FLAGS getFlags() const;
    bool isReadWrite() const;
    CK_SLOT_ID getSlotID() const;
    CK_SESSION_HANDLE getHandle() const;

private:
    const bool readWrite_;
    std::atomic<CK_STATE> state_{CKS_RO_PUBLIC_SESSION};
    const CK_SESSION_HANDLE handle_;
    const CK_SLOT_ID slotId_;
    Slot* const slot_;
};

}  // namespace pkcs11
