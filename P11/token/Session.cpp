/*
 * Holds what one open session needs: its state, object search, cryptographic operations and
 * session objects. The login role is not kept here; the slot is asked for it by slot identifier,
 * and it is turned into the PKCS #11 session state. The search, the operations and the object map
 * share one non-recursive lock, so methods collect what they need from the slot and from each
 * other before they take it.
 */
#include "P11/token/Session.h"

#include <utility>

#include "P11/token/Pkcs11CommonDefinitions.h"
#include "P11/token/Slot.h"
#include "P11/trace/Log.h"
#include "core/Pkcs11Exception.h"

namespace pkcs11 {

std::atomic<std::uint8_t> Session::s_ucSessionObjectIndex{0};

void Session::Operations::endSignature() {
    signatureDigest.reset();
    signature.reset();
    signatureData = core::u1Array();
    signatureInFlight.reset();
}

void Session::Operations::endVerification() {
    verificationDigest.reset();
    verification.reset();
    verificationData = core::u1Array();
}

// The slot must not be null, since getState asks it for the role at once. With the security
// officer logged in, that call throws for a read-only session, so none comes into being.
Session::Session(Slot* slot, CK_SLOT_ID slotId, CK_SESSION_HANDLE handle, bool readWrite)
    : readWrite_(readWrite), handle_(handle), slotId_(slotId), slot_(slot) {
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

// Takes no lock, as state_ is atomic: the slot can push a new role into a session while another
// thread holds its operations locked.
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

void Session::close() {
    std::shared_ptr<SignatureCancel> inFlight;
    {
        // The flag is set and the cancel handle copied under one hold: a signature registered
        // earlier is found here, and whoever takes the lock later sees closed. The raise waits
        // until the lock is released.
        const std::lock_guard<std::mutex> lock(mutex_);
        operations_.closed = true;
        inFlight = operations_.signatureInFlight;
    }
    if (inFlight) {
        inFlight->raise();
    }
}

// While the returned object lives, its thread must not call another method that takes mutex_, such
// as getSignatureCancel or close, or it would deadlock with itself.
Session::LockedOperations Session::operations() { return LockedOperations(shared_from_this()); }

std::shared_ptr<SignatureCancel> Session::getSignatureCancel() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return operations_.signatureInFlight;
}

bool Session::isSearchActive() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return searchActive_;
}

void Session::setSearchTemplate(std::unique_ptr<Template> searchTemplate) {
    const std::lock_guard<std::mutex> lock(mutex_);
    searchTemplate_ = std::move(searchTemplate);
    // A null template stands for a search that matches everything, so only this flag tells such a
    // search from none. The handles already returned are forgotten here, not in
    // removeSearchTemplate.
    searchActive_ = true;
    sessionHandlesReturned_.clear();
}

void Session::removeSearchTemplate() {
    const std::lock_guard<std::mutex> lock(mutex_);
    searchTemplate_.reset();
    searchActive_ = false;
}

void Session::searchTokenObjects(const ObjectList& objects, bool userLoggedIn, CK_OBJECT_HANDLE_PTR phObject,
                                 CK_ULONG ulMaxObjectCount, CK_ULONG_PTR pulObjectCount) {
    const std::lock_guard<std::mutex> lock(mutex_);
    searchObjects(objects, tokenHandlesReturned_, userLoggedIn, searchTemplate_.get(), phObject,
                  ulMaxObjectCount, pulObjectCount);
}

void Session::clearTokenHandlesReturned() {
    const std::lock_guard<std::mutex> lock(mutex_);
    tokenHandlesReturned_.clear();
}

Slot& Session::requireSlot() const {
    if (slot_ == nullptr) {
        throw Pkcs11Exception(CKR_TOKEN_NOT_PRESENT);
    }
    return *slot_;
}

// Only CKU_USER counts: with the security officer logged in, private objects stay closed.
bool Session::userLoggedIn() const { return requireSlot().isAuthenticated(slotId_); }

ObjectList Session::objectList() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return ObjectList(objects_.begin(), objects_.end());
}

std::shared_ptr<StorageObject> Session::getObject(CK_OBJECT_HANDLE hObject) const {
    const std::lock_guard<std::mutex> lock(mutex_);
    const auto found = objects_.find(hObject);
    if (hObject == 0 || found == objects_.end()) {
        throw Pkcs11Exception(CKR_OBJECT_HANDLE_INVALID);
    }
    return found->second;
}

void Session::findObjects(CK_OBJECT_HANDLE_PTR phObject, CK_ULONG ulMaxObjectCount,
                          CK_ULONG_PTR pulObjectCount) {
    // Both calls come before the lock: objectList takes mutex_ itself, and userLoggedIn goes out
    // to the slot and its locks.
    const bool loggedIn = userLoggedIn();
    const ObjectList objects = objectList();
    const std::lock_guard<std::mutex> lock(mutex_);
    searchObjects(objects, sessionHandlesReturned_, loggedIn, searchTemplate_.get(), phObject,
                  ulMaxObjectCount, pulObjectCount);
}

void Session::getAttributeValue(CK_OBJECT_HANDLE hObject, CK_ATTRIBUTE_PTR pTemplate,
                                CK_ULONG ulCount) const {
    requireSlot();
    const std::shared_ptr<StorageObject> object = getObject(hObject);
    readAttributes(*object, !object->isPrivate() || userLoggedIn(), pTemplate, ulCount);
}

void Session::setAttributeValue(CK_OBJECT_HANDLE hObject, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount) {
    requireSlot();
    const std::shared_ptr<StorageObject> object = getObject(hObject);
    writeAttributes(*object, !object->isPrivate() || userLoggedIn(), false, pTemplate, ulCount);
}

CK_OBJECT_HANDLE Session::computeObjectHandle(CK_ULONG objectClass, bool privateObject) {
    // With counter 1, a private object of class 3 (3 + 8 = 11), session handle 5 and slot 1, the
    // handle is 0x010B0501. From counter 128 on the top bit is set, so a 64-bit CK_LONG fills the
    // upper half with ones. After 255 the counter goes on at 0.
    const std::uint8_t counter = ++s_ucSessionObjectIndex;
    const std::uint32_t classByte = static_cast<std::uint8_t>(objectClass + (privateObject ? 8 : 0));
    const std::uint32_t handle = static_cast<std::uint32_t>(counter) << 24 | classByte << 16 |
                                 static_cast<std::uint32_t>(handle_ & 0xFF) << 8 |
                                 static_cast<std::uint32_t>(slotId_ & 0xFF);
    return static_cast<CK_OBJECT_HANDLE>(static_cast<CK_LONG>(static_cast<std::int32_t>(handle)));
}

void Session::addObject(std::unique_ptr<StorageObject> object, CK_OBJECT_HANDLE_PTR phObject) {
    const CK_OBJECT_HANDLE hObject = computeObjectHandle(object->getClass(), object->isPrivate());
    *phObject = hObject;
    const std::lock_guard<std::mutex> lock(mutex_);
    objects_[hObject] = std::move(object);
}

void Session::deleteObject(CK_OBJECT_HANDLE hObject) {
    requireSlot();
    const std::shared_ptr<StorageObject> object = getObject(hObject);
    if (!readWrite_ && object->isToken()) {
        throw Pkcs11Exception(CKR_SESSION_READ_ONLY);
    }
    if (object->isPrivate() && !userLoggedIn()) {
        throw Pkcs11Exception(CKR_USER_NOT_LOGGED_IN);
    }
    // Another thread may have deleted the object since getObject, hence the second test. The local
    // reference keeps the object alive until the lock is released.
    const std::lock_guard<std::mutex> lock(mutex_);
    if (objects_.erase(hObject) == 0) {
        throw Pkcs11Exception(CKR_OBJECT_HANDLE_INVALID);
    }
}

}  // namespace pkcs11
