#pragma once

#include <p11-kit/pkcs11.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "P11/pkcs11/Device.h"
#include "P11/pkcs11/DeviceException.h"
#include "P11/pkcs11/Session.h"
#include "P11/pkcs11/SlotIdManager.h"
#include "P11/pkcs11/SlotInfo.h"
#include "P11/pkcs11/Token.h"
#include "core/Pkcs11Exception.h"
#include "hvutil/String.h"

namespace pkcs11 {

// One Cryptoki slot: the virtual reader in which the repository placed one card. It owns the card's
// token and the sessions opened on it, keeps the slot's event queue and carries the login state
// across its sessions. Its token table, session map and event queue each sit behind a short lock of
// their own, never held across a call out of the slot; look-ups hand out shared references, so a
// removed token or closed session outlives a call that holds it.
class Slot {
public:
    // Takes its base identifier from the manager, and gives its identifiers back to that manager.
    Slot(std::shared_ptr<Device> device, std::shared_ptr<SlotIdManager> slotIdManager);
    ~Slot();
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;

    // Builds the token from the device's card record unless the slot has one. Module logging is off
    // meanwhile.
    void refreshSlot();
    void addToken(const std::shared_ptr<Token>& token);
    // Queues an event for each token and the base identifier, and closes every session.
    void deleteTokens();
    // Closes every session and drops the tokens, queuing no event.
    void finalize();
    std::shared_ptr<Token> getToken(CK_SLOT_ID slotID) const;
    // The token of the session's slot identifier; CKR_SESSION_HANDLE_INVALID for a session the slot
    // does not have.
    std::shared_ptr<Token> getTokenFromSession(CK_SESSION_HANDLE hSession) const;

    CK_SLOT_ID getSlotId() const;
    const hv::util::string::String& getSlotName() const;
    hv::util::string::String getReaderName() const;
    const std::shared_ptr<Device>& getDevice() const;
    // Holds a device for the same card (node path and change counter) as the given one.
    bool holdsCardOf(const Device& device) const;
    bool isCardPresent() const;
    bool isTokenInserted() const;
    bool tokenPresent(CK_SLOT_ID slotID) const;
    bool isBaseSlotId(CK_SLOT_ID slotID) const;
    bool containsSlotId(CK_SLOT_ID slotID) const;
    // The identifiers of the tokens in ascending order; without a token and with tokenPresent false,
    // the base identifier.
    std::vector<CK_SLOT_ID> getSubslots(bool tokenPresent) const;
    std::size_t getNumberOfSubslots(bool tokenPresent) const;

    // The description is the reader name without its trailing white space, a blank and the
    // requested identifier.
    void getSlotInfo(CK_SLOT_ID slotID, CK_SLOT_INFO_PTR pInfo) const;

    // Events: the queue never holds a value twice.
    void setEvent(CK_SLOT_ID slotID);
    void setSlotChanged(CK_SLOT_ID slotID);
    // The oldest event, removed; invalidSlotId when there is none.
    CK_SLOT_ID getEvent();
    CK_SLOT_ID firstChangedSlot(bool remove);

    // Sessions. Handles count 1, 2, 3 and so on across all slots and are never reused.
    void openSession(CK_SLOT_ID slotID, CK_FLAGS flags, CK_VOID_PTR pApplication, CK_NOTIFY Notify,
                     CK_SESSION_HANDLE_PTR phSession);
    CK_SESSION_HANDLE addSession(CK_SLOT_ID slotID, bool readWrite);
    CK_SESSION_HANDLE computeSessionHandle(CK_SLOT_ID slotID, bool readWrite);
    void closeSession(CK_SESSION_HANDLE hSession);
    void closeAllSessions();
    std::shared_ptr<Session> getSession(CK_SESSION_HANDLE hSession) const;
    bool isSessionOwner(CK_SESSION_HANDLE hSession) const;
    void getSessionInfo(CK_SESSION_HANDLE hSession, CK_SESSION_INFO_PTR pInfo) const;
    bool hasReadOnlySession() const;
    CK_ULONG getSessionsCount() const;

    // Login state: the role of the token, followed by the state of every session on it.
    void login(CK_SESSION_HANDLE hSession, CK_USER_TYPE userType, CK_UTF8CHAR_PTR pPin, CK_ULONG ulPinLen);
    void logout(CK_SESSION_HANDLE hSession);
    // The user is logged in; then refreshes the state of every session on the token.
    bool isAuthenticated(CK_SLOT_ID slotID) const;
    bool administratorIsAuthenticated(CK_SLOT_ID slotID) const;
    // The token's role; nobody's when the slot has no token for the identifier.
    CK_ULONG getUserType(CK_SLOT_ID slotID) const;
    void updateAllSessionsState(const Token& token) const;
    void checkAccessException(const Pkcs11Exception& exception, const Token& token) const;

    void getMechanismList(CK_SLOT_ID slotID, CK_MECHANISM_TYPE_PTR pMechanismList,
                          CK_ULONG_PTR pulCount) const;
    void getMechanismInfo(CK_SLOT_ID slotID, CK_MECHANISM_TYPE type, CK_MECHANISM_INFO_PTR pInfo) const;

    // How the object and cryptographic operations call into a token: a device failure becomes the
    // token's return value for it, a Pkcs11Exception passes after refreshing the sessions when it
    // means nobody is logged in, anything else becomes CKR_TOKEN_NOT_RECOGNIZED.
    template <typename Work>
    auto tokenCall(const Token& token, Work&& work) const -> decltype(work());

private:
    bool hasToken() const;
    // The token stored under the identifier; CKR_TOKEN_NOT_PRESENT when there is none.
    std::shared_ptr<Token> requireToken(CK_SLOT_ID slotID) const;
    std::vector<std::shared_ptr<Session>> sessions() const;

    static std::atomic<CK_SESSION_HANDLE> s_ucSessionIndex;

    const std::shared_ptr<Device> device_;
    mutable std::mutex eventsMutex_;
    std::vector<CK_SLOT_ID> events_;
    mutable std::mutex sessionsMutex_;
    std::map<CK_SESSION_HANDLE, std::shared_ptr<Session>> sessions_;
    const hv::util::string::String slotName_;
    const std::shared_ptr<SlotInfo> slotInfo_;
    mutable std::mutex tokensMutex_;
    std::map<CK_SLOT_ID, std::shared_ptr<Token>> tokens_;
    const std::shared_ptr<SlotIdManager> slotIdManager_;
    const CK_SLOT_ID slotId_;
    const hv::util::string::String readerName_;
    const bool tokenInserted_ = false;
};

template <typename Work>
auto Slot::tokenCall(const Token& token, Work&& work) const -> decltype(work()) {
    try {
        return work();
    } catch (const DeviceException& e) {
        throw Pkcs11Exception(Token::checkException(e));
    } catch (const Pkcs11Exception& e) {
        checkAccessException(e, token);
        throw;
    } catch (...) {
        throw Pkcs11Exception(CKR_TOKEN_NOT_RECOGNIZED);
    }
}

}  // namespace pkcs11
