#pragma once

#include <p11-kit/pkcs11.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <utility>

#include "P11/device/SignatureCancel.h"
#include "P11/objects/ObjectAccess.h"
#include "P11/objects/StorageObject.h"
#include "P11/objects/Template.h"
#include "P11/token/CryptoOperation.h"
#include "core/CDigest.h"
#include "core/u1Array.h"

namespace pkcs11 {

class Slot;

// One open session on a slot: its handle, the slot identifier it was opened on, whether it is
// read-write, its state, which follows the login role of the slot's token, its object search, its
// cryptographic operations and the session objects created in it. Every member that changes sits
// behind the session's own lock, never held across a call out of the session. Sessions are made
// only as shared objects, which their locked operations hold.
class Session : public std::enable_shared_from_this<Session> {
public:
    // The cryptographic operations of a session with their digests and gathered input, reached
    // through Session::operations(). The exported cryptographic functions take no module lock, so
    // every test of an operation and the change that follows it happen under one hold of the lock.
    struct Operations {
        std::unique_ptr<crypto::CDigest> digest;
        // The hash of a hash-then-sign and of a hash-then-verify mechanism.
        std::unique_ptr<crypto::CDigest> signatureDigest;
        std::unique_ptr<crypto::CDigest> verificationDigest;
        std::shared_ptr<const CryptoOperation> signature;
        std::shared_ptr<const CryptoOperation> decryption;
        std::shared_ptr<const CryptoOperation> verification;
        std::shared_ptr<const CryptoOperation> encryption;
        // Input gathered by the updates of a signature or verification without a digest.
        core::u1Array signatureData;
        core::u1Array verificationData;
        // Set while the token signs; a closed session raises it.
        std::shared_ptr<SignatureCancel> signatureInFlight;
        bool closed = false;

        // Drops the signature operation with its digest, gathered input and cancel handle.
        void endSignature();
        void endVerification();
    };

    // The operations, locked until the object ends. It owns the session meanwhile: a call without
    // the module lock may reach the session through a temporary while another thread closes it,
    // and the lock and the operations must outlive that temporary.
    class LockedOperations {
    public:
        explicit LockedOperations(std::shared_ptr<Session> session)
            : session_(std::move(session)), lock_(session_->mutex_), operations_(session_->operations_) {}
        Operations* operator->() const { return &operations_; }
        Operations& operator*() const { return operations_; }

    private:
        // Declared first, so that it goes after the lock is released.
        std::shared_ptr<Session> session_;
        std::unique_lock<std::mutex> lock_;
        Operations& operations_;
    };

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

    // The slot closed the session: a signature in flight is cancelled, none starts any more. The
    // session itself lives on while a call still holds it.
    void close();
    LockedOperations operations();
    // The cancel handle of the signature in flight; null when none is.
    std::shared_ptr<SignatureCancel> getSignatureCancel();

    // The object search: its template (none matches every object) and the handles it returned.
    bool isSearchActive() const;
    void setSearchTemplate(std::unique_ptr<Template> searchTemplate);
    void removeSearchTemplate();
    // One search step over the token's objects, which the token hands over in handle order.
    void searchTokenObjects(const ObjectList& objects, bool userLoggedIn, CK_OBJECT_HANDLE_PTR phObject,
                            CK_ULONG ulMaxObjectCount, CK_ULONG_PTR pulObjectCount);
    void clearTokenHandlesReturned();

    // Session objects. Nothing in the module creates one; the operations answer for handles all
    // the same. CKR_OBJECT_HANDLE_INVALID for a handle the session does not hold.
    std::shared_ptr<StorageObject> getObject(CK_OBJECT_HANDLE hObject) const;
    // Continues the search after the token's objects, whose count pulObjectCount holds.
    void findObjects(CK_OBJECT_HANDLE_PTR phObject, CK_ULONG ulMaxObjectCount, CK_ULONG_PTR pulObjectCount);
    void getAttributeValue(CK_OBJECT_HANDLE hObject, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount) const;
    void setAttributeValue(CK_OBJECT_HANDLE hObject, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount);
    // Counter, class (plus 8 when private), session handle and slot identifier, a byte each, from
    // the top; the four bytes are a signed 32-bit number widened with its sign.
    CK_OBJECT_HANDLE computeObjectHandle(CK_ULONG objectClass, bool privateObject);
    void addObject(std::unique_ptr<StorageObject> object, CK_OBJECT_HANDLE_PTR phObject);
    void deleteObject(CK_OBJECT_HANDLE hObject);

private:
    ObjectList objectList() const;
    // The owning slot; CKR_TOKEN_NOT_PRESENT without one.
    Slot& requireSlot() const;
    bool userLoggedIn() const;

    // The counter in the top byte of session object handles, shared by all sessions.
    static std::atomic<std::uint8_t> s_ucSessionObjectIndex;

    const bool readWrite_;
    std::atomic<CK_STATE> state_{CKS_RO_PUBLIC_SESSION};
    const CK_SESSION_HANDLE handle_;
    const CK_SLOT_ID slotId_;
    Slot* const slot_;

    mutable std::mutex mutex_;
    std::map<CK_OBJECT_HANDLE, std::shared_ptr<StorageObject>> objects_;
    std::shared_ptr<const Template> searchTemplate_;
    bool searchActive_ = false;
    std::set<CK_OBJECT_HANDLE> sessionHandlesReturned_;
    std::set<CK_OBJECT_HANDLE> tokenHandlesReturned_;
    Operations operations_;
};

}  // namespace pkcs11
