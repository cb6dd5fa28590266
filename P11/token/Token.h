#pragma once

#include <p11-kit/pkcs11.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "P11/device/Device.h"
#include "P11/device/DeviceException.h"
#include "P11/objects/ObjectAccess.h"
#include "P11/objects/Pkcs11ObjectKeyPublicRSA.h"
#include "P11/objects/RSAPrivateKeyObject.h"
#include "P11/objects/StorageObject.h"
#include "P11/objects/X509PubKeyCertObject.h"
#include "P11/profile/Pkcs11Profile.h"
#include "P11/token/Pkcs11CommonDefinitions.h"
#include "core/u1Array.h"

namespace pkcs11 {

class Session;
class Slot;

// The virtual token of one repository card: its token information, filled once from the card record
// and the profile, its login role, and the card's certificates and RSA keys as token objects, built
// once from the card record. The account holder approves every signature remotely, so the module
// holds no PIN: a new token starts logged in as the user, and a user login accepts any PIN without
// comparing or keeping it.
//
// Token object handles: the low byte of the device identifier (0xFF without a device), a zero
// byte, the low byte of the class (plus 0x10 for a private object) and the object index, from the
// top; the four bytes are a signed 32-bit number widened with its sign. The zero byte tells token
// objects from session objects.
class Token {
public:
    // What Token::sign hands to its signing step.
    struct SignatureRequest {
        Session& session;
        const RSAPrivateKeyObject& key;
        const core::u1Array& data;
        CK_MECHANISM_TYPE mechanism;
        // Holds the key's modulus length.
        unsigned char* output;
    };
    using SignStep = std::function<void(Token& token, const SignatureRequest& request)>;

    // Never raises: a failure while the information or the objects are built is written to the
    // trace and leaves the token with what was filled. The slot must outlive the token.
    Token(Slot* slot, std::shared_ptr<Device> device, std::unique_ptr<Pkcs11Profile> profile);
    // Clears the token, then releases the device.
    virtual ~Token();
    Token(const Token&) = delete;
    Token& operator=(const Token&) = delete;

    // Builds the token information; CKR_TOKEN_NOT_PRESENT when the repository cannot be reached.
    void setTokenInfo();
    // The information with the login-required flag and the session count as they are now.
    CK_TOKEN_INFO getTokenInfo() const;
    // The device is there and the repository's run file exists.
    bool deviceAvailable() const;

    // Deletes the profile and every object of the map; the profile or an object a running call
    // still holds lives on until that call ends. Operations that need the profile answer
    // CKR_TOKEN_NOT_PRESENT from then on. The destructor calls it.
    void clear();

    // Who is logged in is the slot's answer, or the token's own role when it has no slot.
    void login(CK_USER_TYPE userType, const core::u1Array* pin);
    void logout();
    // Virtual so that a test can act between a caller's read of the role and what follows it, as
    // another thread may.
    virtual CK_ULONG getLoggedRole() const;
    void setLoggedRole(CK_ULONG role);
    void authenticateUser(const core::u1Array* pin);
    void authenticateAdmin(const core::u1Array* pin);
    // Always raises the Pkcs11Exception that the device failure of a login means.
    [[noreturn]] void checkAuthenticationStatus(CK_ULONG role, const DeviceException& exception);
    std::uint8_t getMappedPIN() const;

    // From the operating system's random source; CKR_FUNCTION_FAILED when it fails.
    void generateRandom(unsigned char* buffer, const CK_ULONG& length);
    // Mixes the bytes into the core's module-wide generator; never resets it.
    void seedRandom(const unsigned char* seed, CK_ULONG length);

    void getMechanismList(CK_MECHANISM_TYPE_PTR pMechanismList, CK_ULONG_PTR pulCount) const;
    void getMechanismInfo(const CK_MECHANISM_TYPE& type, CK_MECHANISM_INFO_PTR pInfo) const;
    void isValidMechanism(const CK_MECHANISM_TYPE& type, const CK_FLAGS& flags) const;

    void SetSlotID(CK_SLOT_ID slotId);

    // Refused: CKR_FUNCTION_NOT_SUPPORTED.
    void initPIN(const core::u1Array* soPin, const core::u1Array* userPin);
    void setPIN(const core::u1Array* oldPin, const core::u1Array* newPin);
    void initToken(const core::u1Array* pin, const core::u1Array* label);
    void generateKeyPair(Pkcs11ObjectKeyPublicRSA* publicKey, RSAPrivateKeyObject* privateKey,
                         CK_OBJECT_HANDLE_PTR phPublicKey, CK_OBJECT_HANDLE_PTR phPrivateKey);
    void decrypt(Session* session, const StorageObject* key, core::u1Array* data,
                 const CK_MECHANISM_TYPE& mechanism, unsigned char* output, CK_ULONG_PTR outputLength);

    // The return value a device failure stands for.
    static CK_RV checkException(const DeviceException& exception);

    // Objects. The map hands out shared references, so an object outlives a call that holds it.
    static bool isToken(const CK_OBJECT_HANDLE& hObject);
    // CKR_OBJECT_HANDLE_INVALID for a handle the token does not have.
    std::shared_ptr<StorageObject> getObject(const CK_OBJECT_HANDLE& hObject) const;
    void findObjectsInit(Session* session);
    // Appends the matching token objects to phObject; the session keeps the handles returned.
    void findObjects(Session* session, CK_OBJECT_HANDLE_PTR phObject, const CK_ULONG& ulMaxObjectCount,
                     CK_ULONG_PTR pulObjectCount);
    void getAttributeValue(const CK_OBJECT_HANDLE& hObject, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount);
    void setAttributeValue(const CK_OBJECT_HANDLE& hObject, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount);
    // Ownership passes; a handle the map already holds makes way for the next free one. A null
    // object, or one for which no handle is free, gives all bits set and nothing is stored.
    CK_OBJECT_HANDLE registerStorageObject(std::unique_ptr<StorageObject> object);
    void unregisterStorageObject(const CK_OBJECT_HANDLE& hObject);
    // Writes the object's attributes to the trace, for the data, certificate and key classes.
    void printObject(const StorageObject* object) const;

    // Local public-key operations with a public key object of the token. The key's modulus may
    // hold at most 256 bytes and its exponent no more than the modulus: CKR_KEY_SIZE_RANGE
    // otherwise. verify succeeds or raises; encrypt writes the modulus length to output.
    void verify(const StorageObject* key, core::u1Array* data, const CK_MECHANISM_TYPE& mechanism,
                core::u1Array* signature);
    void encrypt(const StorageObject* key, core::u1Array* data, const CK_MECHANISM_TYPE& mechanism,
                 unsigned char* output);
    // Signs through the signing step, which writes the modulus length of signature bytes to output.
    // The data is the application's for CKM_RSA_PKCS and CKM_RSA_PKCS_PSS, else the slot's digest;
    // a PSS mechanism's parameters are those of the session's signature operation.
    void sign(Session* session, const RSAPrivateKeyObject* key, core::u1Array* data,
              const CK_MECHANISM_TYPE& mechanism, unsigned char* output);
    // Replaces the signing step; an empty one restores the default, the remote signature.
    static void setSignStep(SignStep step);

    static std::unique_ptr<core::u1Array> computeSHA1(const unsigned char* bytes, const CK_ULONG& length);

    // Population: the public objects at construction, the private keys then or at a later login
    // when building them failed. Builders do nothing without a device.
    void initialPopulate();
    void syncPub();
    void syncPriv();
    void syncRootCert();
    void syncPubCertKey();
    void syncPrivKey();
    void generateDefaultAttributesCertificate(X509PubKeyCertObject* certificate);
    void generateDefaultAttributesKeyPublic(Pkcs11ObjectKeyPublicRSA* publicKey);
    void generateDefaultAttributesKeyPrivate(RSAPrivateKeyObject* privateKey);

    // The rest of the object surface, which no flow of the module uses.
    // Rebuilds every object; CKR_TOKEN_NOT_PRESENT when the repository cannot be reached.
    bool sync();
    void syncObj();
    bool syncPubData() const;
    bool syncPrivData() const;
    // Derive only what an object misses; failures are swallowed.
    void setDefaultAttributesCertificate(X509PubKeyCertObject* certificate);
    void setDefaultAttributesKeyPublic(Pkcs11ObjectKeyPublicRSA* publicKey);
    void setDefaultAttributesKeyPrivate(RSAPrivateKeyObject* privateKey);
    void setContainerIndexToCertificate(const core::u1Array& modulus, std::uint8_t containerIndex,
                                        std::uint8_t keySpec);
    void setContainerIndexToKeyPublic(const core::u1Array& modulus, std::uint8_t containerIndex,
                                      std::uint8_t keySpec);
    // From the first private key, when its modulus is the given one.
    bool searchContainerIndex(const core::u1Array& modulus, std::uint8_t& containerIndex,
                              std::uint8_t& keySpec);
    // The card's object directory: the device keeps none, so a device refuses the enumeration.
    bool checkSmartCardContent();

private:
    CK_OBJECT_HANDLE makeObjectHandle(const CK_ULONG& objectClass, const bool& privateObject);
    void incrementObjectIndex();
    ObjectList objectList() const;
    // The profile, for the caller to hold while it uses it; CKR_TOKEN_NOT_PRESENT once the token was
    // cleared.
    std::shared_ptr<const Pkcs11Profile> profile() const;
    // The first certificate in handle order whose value carries this modulus.
    std::shared_ptr<X509PubKeyCertObject> certificateWithModulus(const core::u1Array& modulus) const;
    // The slot's answer, which refreshes its sessions' state; the role itself without a slot.
    bool userLoggedIn() const;
    bool administratorLoggedIn() const;
    // The default signing step: the signature asked of the signing service through the device,
    // then written to the output left-padded with zeros to the modulus length. Nothing of the key,
    // the session or the token is read once the device waits.
    void signRemotely(const SignatureRequest& request);
    // Runs one builder: a device failure is written to the trace under `where` and raised as its
    // return value.
    template <typename Builder>
    void build(const char* where, Builder&& builder);
    // Runs the builder for each card key with its position in the card record.
    template <typename Builder>
    void buildPerCardKey(const char* where, Builder&& builder);

    const std::shared_ptr<Device> device_;
    // Made over the device's card record, so it goes first. The lock-free cryptographic
    // initialisations read it while the token may be cleared, so it sits behind a short lock.
    mutable std::mutex profileMutex_;
    std::shared_ptr<const Pkcs11Profile> profile_;
    CK_TOKEN_INFO tokenInfo_{};
    std::atomic<CK_ULONG> loggedRole_{CKU_USER};
    Slot* const slot_;
    // Read by setTokenInfo before the slot hands the token its identifier.
    std::atomic<CK_SLOT_ID> slotId_{Pkcs11CommonDefinitions::invalidSlotId};

    // Population runs at construction and at login under the API lock; the lock-free
    // cryptographic calls look objects up meanwhile, so the map sits behind a short lock.
    mutable std::mutex objectsMutex_;
    std::map<CK_OBJECT_HANDLE, std::shared_ptr<StorageObject>> objects_;
    std::uint8_t objectIndex_ = 0;
    bool populated_ = false;
    bool publicObjectsPending_ = false;
    bool privateObjectsPending_ = false;
    bool contentChecked_ = false;
};

// Some non-empty text of the set occurs in the name.
bool isFileExists(const std::string& name, const std::set<std::string>& texts);

}  // namespace pkcs11
