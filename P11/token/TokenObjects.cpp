// The token's objects: their population from the card record, handles, search and attributes.

#include <algorithm>
#include <cstring>
#include <exception>
#include <utility>

#include "P11/token/Session.h"
#include "P11/token/Slot.h"
#include "P11/token/Token.h"
#include "P11/trace/Log.h"
#include "RepoClient/RepoClient.h"
#include "core/CAttributedCertificate.h"
#include "core/CSHA1.h"
#include "core/Pkcs11Exception.h"
#include "core/Util.h"
#include "core/X509Cert.h"

namespace pkcs11 {

namespace {

using Bytes = std::vector<unsigned char>;

// PKCS #11 uses zero for an invalid handle, so callers must compare with this value instead. The
// bits under the mask in isToken are set, so it never passes for a token object.
const CK_OBJECT_HANDLE noHandle = ~static_cast<CK_OBJECT_HANDLE>(0);
const std::uint8_t keySpecOfCardKeys = toUType(Device::KEYSPEC::Signature);

std::shared_ptr<core::u1Array> arrayOf(const Bytes& bytes) { return std::make_shared<core::u1Array>(bytes); }

std::shared_ptr<core::u1Array> arrayOf(const std::string& text) {
    return arrayOf(Bytes(text.begin(), text.end()));
}

// The name is a function of the modulus alone, so a key and its certificate arrive at the same
// label independently.
std::shared_ptr<core::u1Array> derivedName(const Bytes& modulus) {
    return arrayOf(CAttributedCertificate::DerivedUniqueName(modulus));
}

std::shared_ptr<core::u1Array> sha1Of(const Bytes& bytes) {
    return Token::computeSHA1(bytes.data(), bytes.size());
}

// The certificate's value must be present, as it is dereferenced unchecked. Reading may raise on
// malformed bytes, which the callers have to expect.
crypto::X509Cert parsed(const X509PubKeyCertObject& certificate) {
    return crypto::X509Cert(certificate.m_pValue->GetBuffer(),
                            static_cast<std::size_t>(certificate.m_pValue->GetLength()));
}

// The subject a key takes from its certificate: the certificate's own, else the parsed one.
std::shared_ptr<core::u1Array> subjectOf(const X509PubKeyCertObject& certificate) {
    // The key gets an array of its own, so a later change to one object's subject does not reach
    // the other.
    return certificate.m_pSubject ? std::make_shared<core::u1Array>(*certificate.m_pSubject)
                                  : arrayOf(parsed(certificate).Subject());
}

std::shared_ptr<core::u1Array> copyOf(const std::shared_ptr<core::u1Array>& array) {
    return array ? std::make_shared<core::u1Array>(*array) : nullptr;
}

// Only blanks, tabs, CR and LF.
bool isBlank(const std::string& text) { return text.find_first_not_of(" \t\r\n") == std::string::npos; }

// The identifier of a CA certificate: the bytes of its hex text, else the text itself.
std::shared_ptr<core::u1Array> caCertificateId(const std::string& id) {
    // An empty result can mean blank input or invalid hex, and the blank test tells them apart.
    // "0A1B" gives the two bytes 0A 1B, a blank text gives an empty identifier, and "xyz" is
    // logged and kept as its three characters.
    const Bytes decoded = RepoClient::fromHex(id);
    if (!decoded.empty() || isBlank(id)) {
        return arrayOf(decoded);
    }
    Log::error("[Token::syncRootCert] error decoding CAcert ID: %s", "invalid hex text");
    Log::error("[Token::syncRootCert] using raw form of ID: [%s]", id.c_str());
    return arrayOf(id);
}

// The file-creation flag makes the first setAttributeValue create the object's file before writing
// it. The private flag must be set before registration, because the handle is built from it.
void markCardObject(StorageObject& object, bool privateObject) {
    object.m_fileCreation = true;
    object.m_token = CK_TRUE;
    object.m_private = privateObject ? CK_TRUE : CK_FALSE;
    object.m_modifiable = CK_FALSE;
}

// A key object of the card key at that position of the card record.
template <typename Key>
void takeCardKey(Key& key, const CardKey& cardKey, std::uint8_t position, bool privateKey) {
    // Modulus and exponent are copied out of the card record. The position becomes the container
    // index, by which signRemotely later finds the key in that record.
    markCardObject(key, privateKey);
    key.m_containerIndex = position;
    key.m_keySpec = keySpecOfCardKeys;
    key.m_pPublicExponent = arrayOf(cardKey.publicExponent);
    key.m_pModulus = arrayOf(cardKey.publicModulus);
}

// Certificates and private keys both take their check value from the modulus, so the two objects
// of one key pair carry the same value.
core::u8 checkValueOf(const Bytes& modulus) {
    return core::Util::MakeCheckValue(modulus.data(), static_cast<core::u4>(modulus.size()));
}

void takeAuthority(X509PubKeyCertObject& certificate, const crypto::X509Cert& x509) {
    certificate.m_root = x509.IsCACert() || x509.IsRootCert();
    // In PKCS #11, certificate category 2 is an authority and 1 is the token user.
    certificate.m_certificateCategory = certificate.m_root ? 2 : 1;
}

// The certificate's public-key modulus, which it keeps with its check value.
Bytes takeModulus(X509PubKeyCertObject& certificate, const crypto::X509Cert& x509) {
    // The bytes are returned so that the caller derives label and identifier from the very modulus
    // stored here.
    Bytes modulus = x509.Modulus();
    certificate.m_pPublicKeyModulus = arrayOf(modulus);
    certificate.m_checkValue = checkValueOf(modulus);
    return modulus;
}

// The identifier and label a key without them takes from its modulus.
void deriveMissingIdAndLabel(KeyObject& key, const Bytes& modulus) {
    // The identifier is the SHA-1 of the modulus, the same rule the certificates follow, so key
    // and certificate can be paired by identifier. Values already present are kept.
    if (!key.m_pId) key.m_pId = sha1Of(modulus);
    if (!key.m_pLabel) key.m_pLabel = derivedName(modulus);
}

}  // namespace

// Only the second byte of the low 32 bits counts: 0x01001301 is a token object, 0x01011301 is not.
// Sign extension above those bits has no effect.
bool Token::isToken(const CK_OBJECT_HANDLE& hObject) { return (hObject & 0x00FF0000) == 0; }

// The reference is copied while the lock is held, so another thread may unregister the object
// straight afterwards without destroying it under the caller.
std::shared_ptr<StorageObject> Token::getObject(const CK_OBJECT_HANDLE& hObject) const {
    const std::lock_guard<std::mutex> lock(objectsMutex_);
    const auto found = objects_.find(hObject);
    if (found == objects_.end()) {
        throw Pkcs11Exception(CKR_OBJECT_HANDLE_INVALID);
    }
    return found->second;
}

// Returns a snapshot in handle order. Callers walk it without the lock, so they may parse
// certificates or call methods that lock the map; objects registered later are missing from it.
ObjectList Token::objectList() const {
    const std::lock_guard<std::mutex> lock(objectsMutex_);
    return ObjectList(objects_.begin(), objects_.end());
}

bool Token::userLoggedIn() const {
    return slot_ != nullptr ? slot_->isAuthenticated(slotId_) : getLoggedRole() == CKU_USER;
}

bool Token::administratorLoggedIn() const {
    return slot_ != nullptr ? slot_->administratorIsAuthenticated(slotId_) : getLoggedRole() == CKU_SO;
}

// Forgetting the handles already returned is what lets a new search report the same objects again.
void Token::findObjectsInit(Session* session) { session->clearTokenHandlesReturned(); }

void Token::findObjects(Session* session, CK_OBJECT_HANDLE_PTR phObject, const CK_ULONG& ulMaxObjectCount,
                        CK_ULONG_PTR pulObjectCount) {
    // The login state and the snapshot are both taken before the search starts, so it runs without
    // holding the objects lock.
    const bool loggedIn = userLoggedIn();
    session->searchTokenObjects(objectList(), loggedIn, phObject, ulMaxObjectCount, pulObjectCount);
}

void Token::getAttributeValue(const CK_OBJECT_HANDLE& hObject, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount) {
    if (!deviceAvailable()) {
        throw Pkcs11Exception(CKR_TOKEN_NOT_PRESENT);
    }
    const std::shared_ptr<StorageObject> object = getObject(hObject);
    // For a public object the login state is not asked at all; for a private one it decides what
    // readAttributes is told.
    readAttributes(*object, !object->isPrivate() || userLoggedIn(), pTemplate, ulCount);
}

void Token::setAttributeValue(const CK_OBJECT_HANDLE& hObject, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount) {
    const std::shared_ptr<StorageObject> object = getObject(hObject);
    writeAttributes(*object, !object->isPrivate() || userLoggedIn(), true, pTemplate, ulCount);
    // Serialising comes after the attributes were written to the object, so the file receives the
    // new values.
    std::vector<core::u1> serialised;
    object->serialize(serialised);
    const core::u1Array bytes(serialised);
    if (!deviceAvailable()) {
        throw Pkcs11Exception(CKR_TOKEN_NOT_PRESENT);
    }
    try {
        // Holding the profile through the block keeps its paths usable even if another thread
        // clears the token meanwhile.
        const std::shared_ptr<const Pkcs11Profile> cardProfile = profile();
        const std::string& path =
            object->isPrivate() ? cardProfile->Pkcs11PrivatePath() : cardProfile->Pkcs11Path();
        // The file is created once. The flag drops only after createFile has returned, so a failed
        // creation is tried again by the next call.
        if (object->m_fileCreation) {
            device_->createFile(path, object->m_stFileName, object->isPrivate(), 0);
            object->m_fileCreation = false;
        }
        device_->writeFile(path, object->m_stFileName, &bytes, false);
        printObject(object.get());
    } catch (const DeviceException& e) {
        Log::error("Token::setAttributeValue", "DeviceException");
        throw Pkcs11Exception(checkException(e));
    }
}

// The index runs up to 255 and then restarts just above the container count: with two containers,
// 255 is followed by 3, and without a device by 1. The first index given out is 1, since the field
// starts at 0. Call it with the objects lock held.
void Token::incrementObjectIndex() {
    objectIndex_ = objectIndex_ == 255
                       ? static_cast<std::uint8_t>((device_ ? device_->containerCount() : 0) + 1)
                       : static_cast<std::uint8_t>(objectIndex_ + 1);
}

// Device identifier 0x01, a private key (class 3, plus 0x10) and index 1 give 0x01001301; a public
// certificate (class 1) with index 2 gives 0x01000102. Each call uses up an index, so it must run
// under the objects lock.
CK_OBJECT_HANDLE Token::makeObjectHandle(const CK_ULONG& objectClass, const bool& privateObject) {
    incrementObjectIndex();
    const std::uint32_t deviceByte = device_ ? static_cast<std::uint8_t>(device_->getDeviceID()) : 0xFF;
    const std::uint32_t classByte = static_cast<std::uint8_t>(objectClass + (privateObject ? 0x10 : 0));
    const std::uint32_t handle = deviceByte << 24 | classByte << 8 | objectIndex_;
    // The detour through a signed 32-bit number sets the upper half wherever CK_LONG has 64 bits
    // and the device byte is 0x80 or more: 0xFF001301 becomes 0xFFFFFFFFFF001301. Dropping it
    // would change those handles.
    return static_cast<CK_OBJECT_HANDLE>(static_cast<CK_LONG>(static_cast<std::int32_t>(handle)));
}

CK_OBJECT_HANDLE Token::registerStorageObject(std::unique_ptr<StorageObject> object) {
    if (!object) {
        return noHandle;
    }
    // Class and privacy are read now because the object is moved away when it is stored.
    const CK_ULONG objectClass = object->getClass();
    const bool privateObject = object->isPrivate();
    const std::lock_guard<std::mutex> lock(objectsMutex_);
    // Once the index wraps, a handle may be taken already; one full round of the index tries every
    // handle this class can have.
    for (int attempt = 0; attempt < 256; ++attempt) {
        const CK_OBJECT_HANDLE hObject = makeObjectHandle(objectClass, privateObject);
        // try_emplace leaves its arguments untouched when the key exists, so the object is still
        // there for the next attempt. emplace gives no such promise and could lose it.
        if (objects_.try_emplace(hObject, std::move(object)).second) {
            return hObject;
        }
    }
    return noHandle;
}

void Token::unregisterStorageObject(const CK_OBJECT_HANDLE& hObject) {
    // Declared before the lock, so it is destroyed after the lock is released. If this was the
    // last reference, the object's destructor then runs outside the lock.
    std::shared_ptr<StorageObject> removed;
    const std::lock_guard<std::mutex> lock(objectsMutex_);
    const auto found = objects_.find(hObject);
    if (found != objects_.end()) {
        removed = std::move(found->second);
        objects_.erase(found);
    }
}

void Token::printObject(const StorageObject* object) const {
    // The classes up to CKO_PRIVATE_KEY are data (0), certificate (1), public key (2) and private
    // key (3).
    if (Log::is_valid() && object != nullptr && object->getClass() <= CKO_PRIVATE_KEY) {
        object->dump();
    }
}

// The digest array is sized by the hash itself, 20 bytes for SHA-1. The caller owns the result.
std::unique_ptr<core::u1Array> Token::computeSHA1(const unsigned char* bytes, const CK_ULONG& length) {
    crypto::CSHA1 sha1;
    sha1.hashInit(bytes, 0, static_cast<core::s8>(length));
    auto digest = std::make_unique<core::u1Array>(static_cast<core::u8>(sha1.hashLength()));
    sha1.hashFinal(digest->GetBuffer());
    return digest;
}

// The position handed to the builder must stay the key's index in the record, since signing looks
// the key up by it. An exception from the builder ends the loop, and keys after it are not built.
template <typename Builder>
void Token::buildPerCardKey(const char* where, Builder&& builder) {
    build(where, [&builder](const CardData& card) {
        for (std::size_t position = 0; position < card.keys.size(); ++position) {
            builder(card.keys[position], static_cast<std::uint8_t>(position));
        }
    });
}

// Without a device the builder does not run and the call still counts as successful. Only device
// failures are translated here; other exceptions pass through unchanged.
template <typename Builder>
void Token::build(const char* where, Builder&& builder) {
    if (!device_) {
        return;
    }
    try {
        builder(*device_->getCardData());
    } catch (const DeviceException& e) {
        Log::error(where, e.what());
        throw Pkcs11Exception(checkException(e));
    }
}

void Token::initialPopulate() {
    // A repeated call does nothing. Private keys that failed to build are not retried here but
    // through syncPriv, which has a pending flag of its own.
    if (populated_) {
        return;
    }
    populated_ = true;
    publicObjectsPending_ = true;
    try {
        // The public objects go first: a private key looks for its certificate among the objects
        // already in the map, to take its subject and to mark the certificate with its container.
        syncPub();
        privateObjectsPending_ = true;
        syncPriv();
    } catch (...) {
        populated_ = false;
    }
}

void Token::syncPub() {
    if (!publicObjectsPending_) {
        return;
    }
    // Cleared before the work, unlike in syncPriv, so a failure is not retried. A second run would
    // register the objects already built again under new handles.
    publicObjectsPending_ = false;
    try {
        syncRootCert();
        syncPubCertKey();
    } catch (...) {
        // The objects built so far stay.
    }
}

void Token::syncPriv() {
    // Without a device the request stays pending and is not counted as done.
    if (!privateObjectsPending_ || !device_) {
        return;
    }
    try {
        // The flag is cleared only once every key has been built; an exception skips that line.
        syncPrivKey();
        privateObjectsPending_ = false;
    } catch (...) {
        // Still pending: the next login tries again.
    }
}

void Token::syncRootCert() {
    build("[Token::syncRootCert] DeviceException: %s", [this](const CardData& card) {
        for (const CACert& caCertificate : card.caCertificates) {
            auto certificate = std::make_unique<X509PubKeyCertObject>();
            markCardObject(*certificate, false);
            // A CA certificate belongs to no key of the card, so it gets 0xFF where the other
            // objects carry a key position.
            certificate->m_containerIndex = 0xFF;
            certificate->m_pValue = arrayOf(caCertificate.value);
            certificate->m_pLabel = arrayOf(caCertificate.label);
            // The order decides which values last, because the derivation overwrites label and
            // identifier. The record's identifier is set afterwards and wins; its label, set
            // before, remains only when the derivation stops early.
            generateDefaultAttributesCertificate(certificate.get());
            certificate->m_pId = caCertificateId(caCertificate.id);
            registerStorageObject(std::move(certificate));
        }
    });
}

void Token::syncPubCertKey() {
    // The missing "[" is the text as it has always been written.
    const char where[] = "Token::syncPubCertKey] DeviceException: %s";
    buildPerCardKey(where, [this](const CardKey& cardKey, std::uint8_t position) {
        auto publicKey = std::make_unique<Pkcs11ObjectKeyPublicRSA>();
        takeCardKey(*publicKey, cardKey, position, false);
        // The public key is offered for verification alone; wrapping, encryption, derivation and
        // verify-recover are all switched off.
        publicKey->m_wrap = CK_FALSE;
        publicKey->m_trusted = true;
        publicKey->m_derive = CK_FALSE;
        publicKey->m_local = CK_TRUE;
        publicKey->m_verifyRecover = CK_FALSE;
        publicKey->m_verify = CK_TRUE;
        publicKey->m_encrypt = CK_FALSE;
        // Counted from the byte length, so a modulus of 256 bytes gives 2048.
        publicKey->m_modulusBits = 8 * cardKey.publicModulus.size();
        generateDefaultAttributesKeyPublic(publicKey.get());
        // Set after the derivation so that the card record's label replaces the derived one.
        publicKey->m_pLabel = arrayOf(cardKey.label);
        // Copied before the next line gives the key away. The certificate below takes this
        // identifier, which is how applications match the two.
        const std::shared_ptr<core::u1Array> keyId = copyOf(publicKey->m_pId);
        registerStorageObject(std::move(publicKey));

        auto certificate = std::make_unique<X509PubKeyCertObject>();
        markCardObject(*certificate, false);
        certificate->m_keySpec = keySpecOfCardKeys;
        certificate->m_containerIndex = position;
        certificate->m_pValue = arrayOf(cardKey.certificate);
        // This derives an identifier and a label from the certificate itself, so the key's
        // identifier and the record's label have to be assigned after it.
        generateDefaultAttributesCertificate(certificate.get());
        certificate->m_pId = keyId;
        certificate->m_pLabel = arrayOf(cardKey.label);
        registerStorageObject(std::move(certificate));
    });
}

void Token::syncPrivKey() {
    // "synPrivKey" is the text as it has always been written.
    const char where[] = "[Token::synPrivKey] DeviceException: %s";
    buildPerCardKey(where, [this](const CardKey& cardKey, std::uint8_t position) {
        auto privateKey = std::make_unique<RSAPrivateKeyObject>();
        takeCardKey(*privateKey, cardKey, position, true);
        // The object holds no private key material, only the public numbers and the key's
        // position; the signature is made through the device. Signing is therefore the only use
        // switched on, and the value is declared sensitive and not extractable.
        privateKey->m_sensitive = CK_TRUE;
        privateKey->m_signRecover = CK_FALSE;
        privateKey->m_unwrap = CK_FALSE;
        privateKey->m_extractable = CK_FALSE;
        privateKey->m_neverExtractable = CK_TRUE;
        privateKey->m_alwaysSensitive = CK_TRUE;
        privateKey->m_wrapWithTrusted = CK_FALSE;
        privateKey->m_alwaysAuthenticate = CK_FALSE;
        privateKey->m_derive = CK_FALSE;
        privateKey->m_local = CK_FALSE;
        privateKey->m_decrypt = CK_FALSE;
        privateKey->m_sign = CK_TRUE;
        generateDefaultAttributesKeyPrivate(privateKey.get());
        // As with the public key, the record's label must come after the derivation, which sets
        // one unconditionally.
        privateKey->m_pLabel = arrayOf(cardKey.label);
        registerStorageObject(std::move(privateKey));
    });
}

// Overwrites whatever the object had, in contrast to setDefaultAttributesCertificate. The fields
// are filled one by one, so an exception midway leaves the earlier ones set and the later ones as
// they were.
void Token::generateDefaultAttributesCertificate(X509PubKeyCertObject* certificate) {
    if (certificate == nullptr || !certificate->m_pValue) {
        return;
    }
    try {
        const crypto::X509Cert x509 = parsed(*certificate);
        takeAuthority(*certificate, x509);
        certificate->m_smartCardLogon = x509.isSmartCardLogon();
        certificate->m_pSerialNumber = arrayOf(x509.SerialNumber());
        certificate->m_pIssuer = arrayOf(x509.Issuer());
        const Bytes modulus = takeModulus(*certificate, x509);
        certificate->m_pLabel = derivedName(modulus);
        certificate->m_pId = sha1Of(modulus);
        certificate->m_pSubject = arrayOf(x509.Subject());
    } catch (...) {
        // The derivation stops where the certificate could not be read.
    }
}

// Parses the certificates one after another over a snapshot, so the map is not locked meanwhile.
// The result is the object in the map itself, not a copy: what a caller changes in it is seen by
// everyone.
std::shared_ptr<X509PubKeyCertObject> Token::certificateWithModulus(const core::u1Array& modulus) const {
    const Bytes wanted = modulus.ToVector();
    for (const auto& entry : objectList()) {
        const auto certificate = std::dynamic_pointer_cast<X509PubKeyCertObject>(entry.second);
        if (!certificate || !certificate->m_pValue) {
            continue;
        }
        try {
            // The bytes are compared as they stand, so both sides need the same number of leading
            // zeros to match.
            if (parsed(*certificate).Modulus() == wanted) {
                return certificate;
            }
        } catch (...) {
            // A certificate that cannot be read carries no modulus.
        }
    }
    return nullptr;
}

void Token::generateDefaultAttributesKeyPublic(Pkcs11ObjectKeyPublicRSA* publicKey) {
    if (publicKey == nullptr || !publicKey->m_pModulus) {
        return;
    }
    // A key that already has a subject skips the certificate search, and its identifier and label
    // are then derived from the modulus if missing.
    if (!publicKey->m_pSubject) {
        if (const auto certificate = certificateWithModulus(*publicKey->m_pModulus)) {
            publicKey->m_pSubject = subjectOf(*certificate);
            if (certificate->m_pId && !publicKey->m_pId) publicKey->m_pId = copyOf(certificate->m_pId);
            if (certificate->m_pLabel && !publicKey->m_pLabel)
                publicKey->m_pLabel = copyOf(certificate->m_pLabel);
        }
    }
    // Comes last so that an identifier or label taken from the certificate has priority over a
    // derived one.
    deriveMissingIdAndLabel(*publicKey, publicKey->m_pModulus->ToVector());
}

void Token::generateDefaultAttributesKeyPrivate(RSAPrivateKeyObject* privateKey) {
    if (privateKey == nullptr || !privateKey->m_pModulus) {
        return;
    }
    const Bytes modulus = privateKey->m_pModulus->ToVector();
    // Check value, identifier and label are replaced without asking, whereas the public key's
    // derivation fills gaps only.
    privateKey->m_checkValue = checkValueOf(modulus);
    privateKey->m_pId = sha1Of(modulus);
    privateKey->m_pLabel = derivedName(modulus);
    // The link works both ways: the certificate learns the container and key specification of its
    // private key, and the key takes the certificate's subject. Without a matching certificate the
    // subject is left as it was.
    if (const auto certificate = certificateWithModulus(*privateKey->m_pModulus)) {
        certificate->m_containerIndex = privateKey->m_containerIndex;
        certificate->m_keySpec = privateKey->m_keySpec;
        privateKey->m_pSubject = subjectOf(*certificate);
    }
}

bool Token::sync() {
    // Checked before anything is cleared, so an unreachable repository leaves the existing objects
    // in place.
    if (!deviceAvailable()) {
        throw Pkcs11Exception(CKR_TOKEN_NOT_PRESENT);
    }
    try {
        syncObj();
    } catch (const DeviceException& e) {
        throw Pkcs11Exception(checkException(e));
    }
    // True says that the rebuild ran, not that every object could be built: syncObj and the steps
    // below it swallow their failures.
    return true;
}

void Token::syncObj() {
    try {
        {
            // The lock covers the clearing only. Registration takes the same mutex, which is not
            // recursive, so holding it through the rebuild would deadlock. The object index is not
            // reset, so applications must not expect the rebuilt objects to keep their handles.
            const std::lock_guard<std::mutex> lock(objectsMutex_);
            objects_.clear();
        }
        // Each step returns at once unless its flag is set, so the flags have to be raised again
        // for a rebuild.
        publicObjectsPending_ = true;
        syncPub();
        privateObjectsPending_ = true;
        syncPriv();
    } catch (...) {
        // Whatever was rebuilt stays.
    }
}

// Builds nothing: the answer is only whether the token has a device. The same holds for
// syncPrivData.
bool Token::syncPubData() const { return device_ != nullptr; }

bool Token::syncPrivData() const { return device_ != nullptr; }

void Token::setDefaultAttributesCertificate(X509PubKeyCertObject* certificate) {
    if (certificate == nullptr || !certificate->m_pValue) {
        return;
    }
    try {
        const crypto::X509Cert x509 = parsed(*certificate);
        takeAuthority(*certificate, x509);
        const Bytes modulus = takeModulus(*certificate, x509);
        // Only gaps are filled from here on, while the authority marks, modulus and check value
        // above are renewed each time.
        if (!certificate->m_pLabel) certificate->m_pLabel = derivedName(modulus);
        if (!certificate->m_pId) certificate->m_pId = sha1Of(modulus);
        if (!certificate->m_pSubject) certificate->m_pSubject = arrayOf(x509.Subject());
        if (!certificate->m_pIssuer) certificate->m_pIssuer = arrayOf(x509.Issuer());
        if (!certificate->m_pSerialNumber) certificate->m_pSerialNumber = arrayOf(x509.SerialNumber());
    } catch (...) {
        // Swallowed: the certificate keeps what it had.
    }
}

// Works from the modulus alone; unlike generateDefaultAttributesKeyPublic it looks up no
// certificate and sets no subject.
void Token::setDefaultAttributesKeyPublic(Pkcs11ObjectKeyPublicRSA* publicKey) {
    if (publicKey == nullptr || !publicKey->m_pModulus) {
        return;
    }
    try {
        deriveMissingIdAndLabel(*publicKey, publicKey->m_pModulus->ToVector());
    } catch (...) {
        // Swallowed: the key keeps what it had.
    }
}

void Token::setDefaultAttributesKeyPrivate(RSAPrivateKeyObject* privateKey) {
    if (privateKey == nullptr || !privateKey->m_pModulus) {
        return;
    }
    try {
        const Bytes modulus = privateKey->m_pModulus->ToVector();
        privateKey->m_checkValue = checkValueOf(modulus);
        // Passes the private key's container on to its certificate. The key's own subject is not
        // touched here, which differs from generateDefaultAttributesKeyPrivate.
        setContainerIndexToCertificate(*privateKey->m_pModulus, privateKey->m_containerIndex,
                                       privateKey->m_keySpec);
        setContainerIndexToKeyPublic(*privateKey->m_pModulus, privateKey->m_containerIndex,
                                     privateKey->m_keySpec);
        deriveMissingIdAndLabel(*privateKey, modulus);
    } catch (...) {
        // Swallowed: the key keeps what it had.
    }
}

void Token::setContainerIndexToCertificate(const core::u1Array& modulus, std::uint8_t containerIndex,
                                           std::uint8_t keySpec) {
    // Without a matching certificate nothing happens and nothing is reported.
    if (const auto certificate = certificateWithModulus(modulus)) {
        certificate->m_containerIndex = containerIndex;
        certificate->m_keySpec = keySpec;
    }
}

void Token::setContainerIndexToKeyPublic(const core::u1Array& /*modulus*/, std::uint8_t /*containerIndex*/,
                                         std::uint8_t /*keySpec*/) {
    // The public keys carry their container index from the card record already.
}

bool Token::searchContainerIndex(const core::u1Array& modulus, std::uint8_t& containerIndex,
                                 std::uint8_t& keySpec) {
    for (const auto& entry : objectList()) {
        const auto privateKey = std::dynamic_pointer_cast<RSAPrivateKeyObject>(entry.second);
        if (!privateKey) {
            continue;
        }
        // A mismatch ends the search without trying further private keys. The two output arguments
        // are written only when the result is true.
        if (!privateKey->m_pModulus || privateKey->m_pModulus->ToVector() != modulus.ToVector()) {
            return false;
        }
        containerIndex = privateKey->m_containerIndex;
        keySpec = privateKey->m_keySpec;
        return true;
    }
    return false;
}

bool Token::checkSmartCardContent() {
    if (contentChecked_) {
        return false;
    }
    if (device_) {
        // Nothing is caught here, so a refusal by the device reaches the caller as the device
        // raised it.
        device_->enumFiles("mscp");
    }
    return false;
}

// Empty texts must be skipped because find locates an empty string in every name. "cert01" with
// the texts "" and "cert" gives true through "cert"; with "" alone, or with no texts, the answer
// is false.
bool isFileExists(const std::string& name, const std::set<std::string>& texts) {
    return std::any_of(texts.begin(), texts.end(), [&name](const std::string& text) {
        return !text.empty() && name.find(text) != std::string::npos;
    });
}

}  // namespace pkcs11
