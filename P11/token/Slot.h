#pragma once

#include <p11-kit/pkcs11.h>

#include <atomic>
#include <boost/thread/mutex.hpp>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "P11/device/Device.h"
#include "P11/device/DeviceException.h"
#include "P11/token/Session.h"
#include "P11/token/SlotIdManager.h"
#include "P11/token/SlotInfo.h"
#include "P11/token/Token.h"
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
    // Holds slotMutex, which the module's slots share and which outlives them, while it builds its
    // token.
    Slot(std::shared_ptr<Device> device, std::shared_ptr<SlotIdManager> slotIdManager,
         boost::mutex& slotMutex);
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
    // The user is logged in; then refreshes the state of every session on the token. Only reads the
    // role: the cryptographic initialisations ask it without the module lock, and a role written
    // back could undo a C_Logout that ran meanwhile.
    bool isAuthenticated(CK_SLOT_ID slotID) const;
    bool administratorIsAuthenticated(CK_SLOT_ID slotID) const;
    // The token's role; nobody's when the slot has no token for the identifier.
    CK_ULONG getUserType(CK_SLOT_ID slotID) const;
    void updateAllSessionsState(const Token& token) const;
    void checkAccessException(const Pkcs11Exception& exception, const Token& token) const;

    void getMechanismList(CK_SLOT_ID slotID, CK_MECHANISM_TYPE_PTR pMechanismList,
                          CK_ULONG_PTR pulCount) const;
    void getMechanismInfo(CK_SLOT_ID slotID, CK_MECHANISM_TYPE type, CK_MECHANISM_INFO_PTR pInfo) const;

    // Objects through a session: token objects go to the token, the others to the session.
    void findObjectsInit(CK_SESSION_HANDLE hSession, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount);
    void findObjects(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE_PTR phObject, CK_ULONG ulMaxObjectCount,
                     CK_ULONG_PTR pulObjectCount);
    void findObjectsFinal(CK_SESSION_HANDLE hSession);
    void getAttributeValue(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject, CK_ATTRIBUTE_PTR pTemplate,
                           CK_ULONG ulCount);
    void setAttributeValue(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject, CK_ATTRIBUTE_PTR pTemplate,
                           CK_ULONG ulCount);

    // The cryptographic operations of a session. Every output follows the two-call protocol: a
    // null buffer asks for the length, a short one gets CKR_BUFFER_TOO_SMALL with it, and neither
    // ends the operation. A signature or verification ends at every other failure, except a call
    // refused with CKR_OPERATION_ACTIVE while the token is signing.
    void digestInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism);
    void digest(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pDigest,
                CK_ULONG_PTR pulDigestLen);
    void digestUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen);
    void digestFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pDigest, CK_ULONG_PTR pulDigestLen);
    void signInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey);
    // The token signs with no lock held. A signature cancelled meanwhile answers the first that
    // applies: CKR_CRYPTOKI_NOT_INITIALIZED, CKR_DEVICE_REMOVED, CKR_SESSION_CLOSED.
    void sign(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pSignature,
              CK_ULONG_PTR pulSignatureLen);
    void signUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen);
    void signFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSignature, CK_ULONG_PTR pulSignatureLen);
    void verifyInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey);
    void verify(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pSignature,
                CK_ULONG ulSignatureLen);
    void verifyUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen);
    void verifyFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSignature, CK_ULONG ulSignatureLen);
    void encryptInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey);
    void encrypt(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen,
                 CK_BYTE_PTR pEncryptedData, CK_ULONG_PTR pulEncryptedDataLen);
    void decryptInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey);
    void decrypt(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pEncryptedData, CK_ULONG ulEncryptedDataLen,
                 CK_BYTE_PTR pData, CK_ULONG_PTR pulDataLen);
    void generateKeyPair(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism,
                         CK_ATTRIBUTE_PTR pPublicKeyTemplate, CK_ULONG ulPublicKeyAttributeCount,
                         CK_ATTRIBUTE_PTR pPrivateKeyTemplate, CK_ULONG ulPrivateKeyAttributeCount,
                         CK_OBJECT_HANDLE_PTR phPublicKey, CK_OBJECT_HANDLE_PTR phPrivateKey);
    // CKR_TOKEN_NOT_PRESENT when the session's slot has no token.
    void seedRandom(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSeed, CK_ULONG ulSeedLen);
    void generateRandom(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pRandomData, CK_ULONG ulRandomLen);

    // The key may serve the operation (CKF_ENCRYPT, CKF_DECRYPT, CKF_SIGN, CKF_SIGN_RECOVER,
    // CKF_VERIFY or CKF_VERIFY_RECOVER): CKR_KEY_TYPE_INCONSISTENT for a missing key or one of the
    // wrong class, CKR_KEY_FUNCTION_NOT_PERMITTED for a key that does not allow the use.
    static void isValidCryptoOperation(const StorageObject* key, CK_ULONG operation);
    // PSS parameters for a key whose encoded message holds emLength bytes: the hash must be SHA-1,
    // SHA-256 or SHA-512 with the MGF1 of that hash, the one the mechanism names if it names one,
    // and the salt as long as the hash (all bits set stands for that) and at most emLength - hash
    // length - 2 bytes; CKR_MECHANISM_PARAM_INVALID otherwise.
    void checkMechanismPSS(CK_MECHANISM_TYPE mechanism, CK_ULONG emLength,
                           const CK_RSA_PKCS_PSS_PARAMS& pssParams) const;

    // One kind of operation of a session.
    using OperationRecord = std::shared_ptr<const CryptoOperation> Session::Operations::*;

    // How the object and cryptographic operations call into a token: a device failure becomes the
    // token's return value for it, a Pkcs11Exception passes after refreshing the sessions when it
    // means nobody is logged in, anything else becomes CKR_TOKEN_NOT_RECOGNIZED.
    template <typename Work>
    auto tokenCall(const Token& token, Work&& work) const -> decltype(work());

private:
    // The operation's key with its modulus length.
    struct OperationKey {
        std::shared_ptr<StorageObject> object;
        std::size_t length;
    };
    // A signature whose input is ready for the token.
    struct PendingSignature {
        std::shared_ptr<const RSAPrivateKeyObject> key;
        CK_MECHANISM_TYPE mechanism;
        core::u1Array input;
        std::shared_ptr<SignatureCancel> cancel;
    };
    enum class KeyLookup { Sign, Verify, EncryptOrDecrypt };

    bool hasToken() const;
    // The token of the session; CKR_TOKEN_NOT_PRESENT when there is none.
    std::shared_ptr<Token> requireTokenFromSession(CK_SESSION_HANDLE hSession) const;
    // The key an initialisation names, from the token or the session, with the failures of the
    // lookup turned as the kind of operation asks.
    std::shared_ptr<StorageObject> findKey(const Token& token, const Session& session, CK_OBJECT_HANDLE hKey,
                                           KeyLookup lookup) const;
    // The checks of a verification, encryption or decryption initialisation, in order: no such
    // operation running, the mechanism listed for the use, a login, the key found and allowed it.
    // The session comes back.
    std::shared_ptr<Session> checkInit(CK_SESSION_HANDLE hSession, OperationRecord record,
                                       CK_MECHANISM_TYPE mechanism, CK_OBJECT_HANDLE hKey, CK_FLAGS use,
                                       KeyLookup lookup) const;
    // The key of a running operation, from the token under the token-call rule;
    // CKR_OPERATION_NOT_INITIALIZED without an object or a modulus.
    OperationKey operationKey(const Token& token, const CryptoOperation& operation) const;
    // The running signature; CKR_OPERATION_NOT_INITIALIZED without one, CKR_OPERATION_ACTIVE while
    // the token signs.
    static const CryptoOperation& runningSignature(const Session::Operations& operations);
    // Marks the signature in flight; a session closed already answers why.
    PendingSignature startSignature(Session::Operations& operations, const Token& token, CK_SLOT_ID slotID,
                                    const OperationKey& key, core::u1Array input) const;
    void completeSignature(Token& token, Session& session, PendingSignature& pending,
                           CK_BYTE_PTR pSignature) const;
    // The path of sign and signFinal: the running signature and its key; for a given data length
    // the room CKM_RSA_PKCS needs; for CKM_RSA_PKCS_PSS a data length, or else a length gathered,
    // that is the parameters' hash length; the length query and the short buffer, which keep the
    // signature; then the token signs what input makes of the locked operations.
    template <typename Input>
    void signWithToken(CK_SESSION_HANDLE hSession, std::optional<CK_ULONG> dataLength, CK_BYTE_PTR pSignature,
                       CK_ULONG_PTR pulSignatureLen, Input&& input);
    CK_RV cancelledResult(const Token& token, CK_SLOT_ID slotID) const;
    void verifyWithToken(Token& token, const OperationKey& key, CK_MECHANISM_TYPE mechanism,
                         const core::u1Array& input, CK_BYTE_PTR pSignature, CK_ULONG ulSignatureLen) const;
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
    boost::mutex& slotMutex_;
    const CK_SLOT_ID slotId_;
    const hv::util::string::String readerName_;
    const bool tokenInserted_ = false;
    // Set by finalize before it closes the sessions, so a cancelled signature knows why.
    std::atomic<bool> finalized_{false};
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
