// The slot's cryptographic operations on a session: digests, signatures, verifications,
// encryption, decryption, key-pair generation and random numbers.

#include <cstring>
#include <exception>
#include <optional>
#include <utility>

#include "P11/device/RsaBlocks.h"
#include "P11/objects/PrivateKeyObject.h"
#include "P11/token/Slot.h"
#include "core/CMD5.h"
#include "core/CSHA1.h"
#include "core/CSHA256.h"
#include "core/CSHA512.h"

namespace pkcs11 {

namespace {

// A digest of CKM_MD5, CKM_SHA_1, CKM_SHA256 or CKM_SHA512; null for another mechanism.
std::unique_ptr<crypto::CDigest> digestOf(CK_MECHANISM_TYPE hashMechanism) {
    switch (hashMechanism) {
        case CKM_MD5:
            return std::make_unique<crypto::CMD5>();
        case CKM_SHA_1:
            return std::make_unique<crypto::CSHA1>();
        case CKM_SHA256:
            return std::make_unique<crypto::CSHA256>();
        case CKM_SHA512:
            return std::make_unique<crypto::CSHA512>();
        default:
            // Null has two readings: digestInit refuses the mechanism, while signInit and
            // verifyInit take it to mean that the operation keeps the caller's bytes as they are.
            return nullptr;
    }
}

// The hash a signature mechanism computes before the token signs; 0 for those that sign the data.
CK_MECHANISM_TYPE signatureHash(CK_MECHANISM_TYPE mechanism) {
    switch (mechanism) {
        case CKM_SHA1_RSA_PKCS:
        case CKM_SHA1_RSA_PKCS_PSS:
            return CKM_SHA_1;
        case CKM_SHA256_RSA_PKCS:
        case CKM_SHA256_RSA_PKCS_PSS:
            return CKM_SHA256;
        case CKM_SHA512_RSA_PKCS:
        case CKM_SHA512_RSA_PKCS_PSS:
            return CKM_SHA512;
        default:
            // digestOf knows no hash 0, so handing it this result gives a null digest.
            return 0;
    }
}

// The hash a PSS mechanism names; 0 for CKM_RSA_PKCS_PSS, which takes any.
CK_MECHANISM_TYPE pssHash(CK_MECHANISM_TYPE mechanism) {
    switch (mechanism) {
        case CKM_SHA1_RSA_PKCS_PSS:
            return CKM_SHA_1;
        case CKM_SHA256_RSA_PKCS_PSS:
            return CKM_SHA256;
        case CKM_SHA384_RSA_PKCS_PSS:
            return CKM_SHA384;
        case CKM_SHA512_RSA_PKCS_PSS:
            return CKM_SHA512;
        default:
            return 0;
    }
}

// The PSS mechanisms are the ones whose parameters signInit insists on; the generic one has to be
// named here because pssHash answers 0 for it.
bool isPss(CK_MECHANISM_TYPE mechanism) { return mechanism == CKM_RSA_PKCS_PSS || pssHash(mechanism) != 0; }

// A hash that PSS parameters may name, with its length and the MGF1 that goes with it.
struct PssParameterHash {
    CK_MECHANISM_TYPE hash;
    // In bytes; it is also the only salt length that checkMechanismPSS accepts.
    CK_ULONG length;
    CK_RSA_PKCS_MGF_TYPE mgf;
};

// Null for a hash that PSS parameters may not name.
const PssParameterHash* pssParameterHash(CK_MECHANISM_TYPE hash) {
    // Static, because the function hands out pointers into the table that callers go on using
    // after it returns.
    static const PssParameterHash hashes[] = {
        {CKM_SHA_1, 20, CKG_MGF1_SHA1},
        {CKM_SHA256, 32, CKG_MGF1_SHA256},
        {CKM_SHA512, 64, CKG_MGF1_SHA512},
    };
    for (const PssParameterHash& candidate : hashes) {
        if (candidate.hash == hash) return &candidate;
    }
    return nullptr;
}

core::u1Array bytesOf(CK_BYTE_PTR bytes, CK_ULONG length) {
    core::u1Array array(length);
    array.SetBuffer(bytes);
    return array;
}

// Ends the digest: the hash is taken out once, so callers must be past every length query and
// short-buffer answer before they come here.
core::u1Array finished(crypto::CDigest& digest) {
    core::u1Array hash(static_cast<core::u8>(digest.hashLength()));
    digest.hashFinal(hash.GetBuffer());
    return hash;
}

// The mechanism must be one digestOf knows, since the result is used without a null test. Callers
// ensure this by coming here only when the operation already holds a digest, which was made from
// the same mechanism.
core::u1Array digestOfData(CK_MECHANISM_TYPE hashMechanism, CK_BYTE_PTR pData, CK_ULONG ulDataLen) {
    const std::unique_ptr<crypto::CDigest> digest = digestOf(hashMechanism);
    digest->hashInit(pData, 0, static_cast<core::s8>(ulDataLen));
    return finished(*digest);
}

// The array still belongs to the key, so it may be used only while the key is held. Null means
// that the key is not RSA or has no modulus; operationKey and emLengthOf both rely on that answer.
const core::u1Array* modulusOf(const StorageObject& key) {
    if (const auto* privateKey = dynamic_cast<const RSAPrivateKeyObject*>(&key)) {
        return privateKey->m_pModulus.get();
    }
    if (const auto* publicKey = dynamic_cast<const Pkcs11ObjectKeyPublicRSA*>(&key)) {
        return publicKey->m_pModulus.get();
    }
    return nullptr;
}

// The encoded-message length of a PSS signature: the modulus length in bits, less one, in bytes.
CK_ULONG emLengthOf(const StorageObject& key) {
    const core::u1Array* modulus = modulusOf(key);
    if (modulus == nullptr) {
        // With 0 the parameter check in checkMechanismPSS fails for every hash, so a key without a
        // modulus cannot start a PSS signature.
        return 0;
    }
    const core::u1* bytes = modulus->GetBuffer();
    // Leading zero bytes are not part of the number and must not count as bits: a modulus stored
    // in 257 bytes with a zero in front is still one of 2048 bits.
    CK_ULONG leading = 0;
    while (leading < modulus->GetLength() && bytes[leading] == 0) ++leading;
    // An array that is empty or all zero has no top byte; going on would read past its end and
    // wrap the subtraction below.
    if (leading == modulus->GetLength()) {
        return 0;
    }
    // Eight bits for each byte after the top one, then the significant bits of the top byte. For
    // 256 bytes starting with 0x80 this is 8 * 255 + 8 = 2048.
    CK_ULONG bits = 8 * (modulus->GetLength() - leading - 1);
    for (core::u1 top = bytes[leading]; top != 0; top >>= 1) ++bits;
    // Rounds up to whole bytes. 2048 bits give (2047 + 7) / 8 = 256, the size of the modulus; 2049
    // bits give (2048 + 7) / 8 = 256 as well, one byte less than the 257 that modulus fills.
    return (bits - 1 + 7) / 8;
}

// CKR_DATA_LEN_RANGE when `length` more bytes after `gathered` ones do not fit a modulus of
// `modulusLength` bytes: CKM_RSA_PKCS keeps 11 of them for its padding, CKM_RSA_X_509 none, and the
// other mechanisms take any length. No sum with the application's length is formed, so a length
// near the top cannot wrap round and pass.
void checkDataFits(CK_MECHANISM_TYPE mechanism, std::size_t gathered, CK_ULONG length,
                   std::size_t modulusLength) {
    // The bytes of the modulus that are already spoken for: the parts gathered so far and, for
    // CKM_RSA_PKCS, the padding.
    std::size_t taken = gathered;
    if (mechanism == CKM_RSA_PKCS) {
        taken += 11;
    } else if (mechanism != CKM_RSA_X_509) {
        return;
    }
    // The first test keeps the subtraction in the second from wrapping. With a 256-byte modulus
    // and CKM_RSA_PKCS, 245 bytes fit in one go; after 200 gathered bytes, 211 are taken and 45
    // more fit, but 46 do not.
    if (taken > modulusLength || length > modulusLength - taken) {
        throw Pkcs11Exception(CKR_DATA_LEN_RANGE);
    }
}

// CKM_RSA_PKCS_PSS signs a hash the caller made: CKR_DATA_LEN_RANGE unless `length` is that of the
// hash its parameters name. The service would be asked, and the account holder too, for a signature
// that can never verify.
void checkPssHashLength(const CryptoOperation& operation, std::size_t length) {
    const CK_RSA_PKCS_PSS_PARAMS* pssParams = operation.getPSSParams();
    // The other PSS mechanisms hash the data themselves, so their input has the right length
    // whatever the caller passes.
    if (operation.getMechanism() != CKM_RSA_PKCS_PSS || pssParams == nullptr) {
        return;
    }
    const PssParameterHash* hash = pssParameterHash(pssParams->hashAlg);
    // A hash missing from the table is let through here, because checkMechanismPSS already refused
    // it when the signature was initialised. For SHA-256 the length must be exactly 32.
    if (hash != nullptr && length != hash->length) {
        throw Pkcs11Exception(CKR_DATA_LEN_RANGE);
    }
}

// Runs work on locked operations; a failure ends the operation through `end` before it travels on.
template <typename Work, typename End>
auto endingOnFailure(Work&& work, End&& end) -> decltype(work()) {
    // Callers choose what ends an operation by what they put inside: the length query and the
    // short buffer of a signature stay outside, so they leave it running. The exception travels on
    // unchanged, and the return type also lets work return nothing.
    try {
        return work();
    } catch (...) {
        end();
        throw;
    }
}

// Stores the operation unless one started meanwhile; the operations stay locked for what goes with it.
Session::LockedOperations storeOperation(Session& session, Slot::OperationRecord record,
                                         std::shared_ptr<const CryptoOperation> operation) {
    // The initialisations test for a running operation early, but let go of the lock while they
    // look up the key. This second test and the store happen under one lock, so of two threads
    // initialising at once only one succeeds.
    Session::LockedOperations operations = session.operations();
    if ((*operations).*record) {
        throw Pkcs11Exception(CKR_OPERATION_ACTIVE);
    }
    (*operations).*record = std::move(operation);
    // The lock travels with the result. A caller that has more to set up must keep it; one that
    // drops it unlocks the operations at once.
    return operations;
}

}  // namespace

// Decides in two steps: the use must suit the class of the key, and then the key's own flag for
// that use must be set. The class attribute and the C++ type both have to agree, so an object of
// one kind claiming the class of another is refused.
void Slot::isValidCryptoOperation(const StorageObject* key, CK_ULONG operation) {
    if (key == nullptr) {
        throw Pkcs11Exception(CKR_KEY_TYPE_INCONSISTENT);
    }
    const bool publicUse =
        operation == CKF_ENCRYPT || operation == CKF_VERIFY || operation == CKF_VERIFY_RECOVER;
    const bool privateUse =
        operation == CKF_DECRYPT || operation == CKF_SIGN || operation == CKF_SIGN_RECOVER;
    const CK_ULONG keyClass = key->getClass();
    // A secret key serves both directions, and its own usage flags are not consulted here. An
    // operation outside the six known ones does not pass and ends as an inconsistent type below.
    if (keyClass == CKO_SECRET_KEY && (publicUse || privateUse)) {
        return;
    }
    CK_BBOOL allowed = CK_FALSE;
    if (const auto* publicKey = dynamic_cast<const Pkcs11ObjectKeyPublic*>(key);
        publicUse && keyClass == CKO_PUBLIC_KEY && publicKey != nullptr) {
        allowed = operation == CKF_ENCRYPT  ? publicKey->m_encrypt
                  : operation == CKF_VERIFY ? publicKey->m_verify
                                            : publicKey->m_verifyRecover;
    } else if (const auto* privateKey = dynamic_cast<const PrivateKeyObject*>(key);
               privateUse && keyClass == CKO_PRIVATE_KEY && privateKey != nullptr) {
        allowed = operation == CKF_DECRYPT ? privateKey->m_decrypt
                  : operation == CKF_SIGN  ? privateKey->m_sign
                                           : privateKey->m_signRecover;
    } else {
        throw Pkcs11Exception(CKR_KEY_TYPE_INCONSISTENT);
    }
    if (allowed == CK_FALSE) {
        throw Pkcs11Exception(CKR_KEY_FUNCTION_NOT_PERMITTED);
    }
}

// Called before the operation is stored, so refused parameters leave no signature behind. The
// checks run from the hash and its MGF1 through the salt length to the room in the encoded
// message.
void Slot::checkMechanismPSS(CK_MECHANISM_TYPE mechanism, CK_ULONG emLength,
                             const CK_RSA_PKCS_PSS_PARAMS& pssParams) const {
    const PssParameterHash* hash = pssParameterHash(pssParams.hashAlg);
    const CK_MECHANISM_TYPE named = pssHash(mechanism);
    // The generic mechanism names no hash and takes any in the table. CKM_SHA256_RSA_PKCS_PSS with
    // SHA-1 parameters fails, and CKM_SHA384_RSA_PKCS_PSS fails with any, since the table has no
    // SHA-384.
    if (hash == nullptr || pssParams.mgf != hash->mgf || (named != 0 && named != hash->hash)) {
        throw Pkcs11Exception(CKR_MECHANISM_PARAM_INVALID);
    }
    const CK_ULONG saltLength = pssParams.sLen == ~static_cast<CK_ULONG>(0) ? hash->length : pssParams.sLen;
    // The service salts with as many bytes as the hash has; a signature with another salt would not
    // verify with the length the caller asked for.
    if (saltLength != hash->length) {
        throw Pkcs11Exception(CKR_MECHANISM_PARAM_INVALID);
    }
    // The first test keeps the unsigned subtraction from wrapping. A 1024-bit key has 128 bytes:
    // SHA-512 leaves 128 - 64 - 2 = 62, too few for its salt of 64, whereas SHA-256 leaves 94 for
    // a salt of 32.
    if (emLength < hash->length + 2 || saltLength > emLength - hash->length - 2) {
        throw Pkcs11Exception(CKR_MECHANISM_PARAM_INVALID);
    }
}

std::shared_ptr<StorageObject> Slot::findKey(const Token& token, const Session& session,
                                             CK_OBJECT_HANDLE hKey, KeyLookup lookup) const {
    try {
        // The handle alone tells where the object lives, so no search of the other place follows
        // when this one fails.
        return Token::isToken(hKey) ? token.getObject(hKey) : session.getObject(hKey);
    } catch (const Pkcs11Exception& e) {
        // Only a verification refreshes the session states when the failure means that the login
        // is gone. The caller gets the same invalid handle for every kind of lookup.
        if (lookup == KeyLookup::Verify) {
            checkAccessException(e, token);
        }
        throw Pkcs11Exception(CKR_KEY_HANDLE_INVALID);
    } catch (const DeviceException& e) {
        // Only a signature passes on what the device failure means for the token; the other
        // initialisations report an unrecognised token.
        if (lookup == KeyLookup::Sign) {
            throw Pkcs11Exception(Token::checkException(e));
        }
        throw Pkcs11Exception(CKR_TOKEN_NOT_RECOGNIZED);
    } catch (...) {
        throw Pkcs11Exception(CKR_TOKEN_NOT_RECOGNIZED);
    }
}

// The operation stores just the key's handle, so the key is looked up again at each call that
// needs it. The shared reference in the result keeps the object alive for as long as the caller
// uses it, even if the token lets go of it meanwhile.
Slot::OperationKey Slot::operationKey(const Token& token, const CryptoOperation& operation) const {
    const std::shared_ptr<StorageObject> key =
        tokenCall(token, [&] { return token.getObject(operation.getObject()); });
    const core::u1Array* modulus = key ? modulusOf(*key) : nullptr;
    if (modulus == nullptr) {
        throw Pkcs11Exception(CKR_OPERATION_NOT_INITIALIZED);
    }
    // This length is what callers report as the size of a signature or cipher text and use as the
    // limit for unhashed input.
    return {key, static_cast<std::size_t>(modulus->GetLength())};
}

// The operation is not stored here: the caller builds it from the checked mechanism and hands it
// to storeOperation, which tests again for one started meanwhile.
std::shared_ptr<Session> Slot::checkInit(CK_SESSION_HANDLE hSession, OperationRecord record,
                                         CK_MECHANISM_TYPE mechanism, CK_OBJECT_HANDLE hKey, CK_FLAGS use,
                                         KeyLookup lookup) const {
    const std::shared_ptr<Token> token = requireTokenFromSession(hSession);
    std::shared_ptr<Session> session = getSession(hSession);
    // The lock lasts for this test only, so it is not held while the token is asked for the key.
    if ((*session->operations()).*record) {
        throw Pkcs11Exception(CKR_OPERATION_ACTIVE);
    }
    token->isValidMechanism(mechanism, use);
    if (!isAuthenticated(session->getSlotID())) {
        throw Pkcs11Exception(CKR_USER_NOT_LOGGED_IN);
    }
    // The shared reference returned by findKey lives until the end of this statement, which is
    // long enough for the check; the key is not kept.
    isValidCryptoOperation(findKey(*token, *session, hKey, lookup).get(), use);
    return session;
}

void Slot::digestInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism) {
    // Called for its failures alone: a digest needs no key from the token, but a session whose
    // token is gone must not start one.
    requireTokenFromSession(hSession);
    const auto operations = getSession(hSession)->operations();
    if (operations->digest) {
        throw Pkcs11Exception(CKR_OPERATION_ACTIVE);
    }
    // An unknown mechanism stores null, which is also the state of having no digest, so the
    // failure below leaves nothing to undo.
    operations->digest = digestOf(pMechanism->mechanism);
    if (!operations->digest) {
        throw Pkcs11Exception(CKR_MECHANISM_INVALID);
    }
}

void Slot::digest(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pDigest,
                  CK_ULONG_PTR pulDigestLen) {
    requireTokenFromSession(hSession);
    const auto operations = getSession(hSession)->operations();
    if (!operations->digest) {
        throw Pkcs11Exception(CKR_OPERATION_NOT_INITIALIZED);
    }
    const auto length = static_cast<CK_ULONG>(operations->digest->hashLength());
    // Both length answers come before any data is hashed, so the caller can repeat the call with
    // the same data and a proper buffer without its being counted twice.
    if (pDigest == nullptr) {
        *pulDigestLen = length;
        return;
    }
    if (*pulDigestLen < length) {
        *pulDigestLen = length;
        throw Pkcs11Exception(CKR_BUFFER_TOO_SMALL);
    }
    operations->digest->hashInit(pData, 0, static_cast<core::s8>(ulDataLen));
    *pulDigestLen = length;
    operations->digest->hashFinal(pDigest);
    // Dropping the digest is what ends the operation; the next digestInit would otherwise be
    // refused as active.
    operations->digest.reset();
}

void Slot::digestUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen) {
    requireTokenFromSession(hSession);
    const auto operations = getSession(hSession)->operations();
    if (!operations->digest) {
        throw Pkcs11Exception(CKR_OPERATION_NOT_INITIALIZED);
    }
    // hashInit is the call that feeds bytes in, for each part as well as for whole data; it does
    // not start the digest over.
    operations->digest->hashInit(pPart, 0, static_cast<core::s8>(ulPartLen));
}

void Slot::digestFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pDigest, CK_ULONG_PTR pulDigestLen) {
    requireTokenFromSession(hSession);
    const auto operations = getSession(hSession)->operations();
    if (!operations->digest) {
        throw Pkcs11Exception(CKR_OPERATION_NOT_INITIALIZED);
    }
    const auto length = static_cast<CK_ULONG>(operations->digest->hashLength());
    // The short buffer is answered before hashFinal, so the digest stays usable. For SHA-256 a
    // buffer of 20 bytes gets CKR_BUFFER_TOO_SMALL with the length 32, and a second call with 32
    // bytes succeeds.
    if (pDigest != nullptr && *pulDigestLen < length) {
        *pulDigestLen = length;
        throw Pkcs11Exception(CKR_BUFFER_TOO_SMALL);
    }
    *pulDigestLen = length;
    if (pDigest == nullptr) {
        return;
    }
    operations->digest->hashFinal(pDigest);
    operations->digest.reset();
}

// Does its own checks instead of using checkInit, and in another order: the login comes before the
// mechanism, so without a login the caller hears of that first. Nothing is stored until the key
// and the parameters have passed.
void Slot::signInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey) {
    const std::shared_ptr<Session> session = getSession(hSession);
    if (session->operations()->signature) {
        throw Pkcs11Exception(CKR_OPERATION_ACTIVE);
    }
    if (!isAuthenticated(session->getSlotID())) {
        throw Pkcs11Exception(CKR_USER_NOT_LOGGED_IN);
    }
    const std::shared_ptr<Token> token = requireToken(session->getSlotID());
    const CK_MECHANISM_TYPE mechanism = pMechanism->mechanism;
    token->isValidMechanism(mechanism, CKF_SIGN);
    const std::shared_ptr<StorageObject> key = findKey(*token, *session, hKey, KeyLookup::Sign);
    isValidCryptoOperation(key.get(), CKF_SIGN);

    std::shared_ptr<const CryptoOperation> operation;
    if (isPss(mechanism)) {
        // A PSS mechanism has no default parameters here: they must be present and have exactly
        // the size of the structure before they are copied out.
        if (pMechanism->pParameter == nullptr ||
            pMechanism->ulParameterLen != sizeof(CK_RSA_PKCS_PSS_PARAMS)) {
            throw Pkcs11Exception(CKR_MECHANISM_PARAM_INVALID);
        }
        CK_RSA_PKCS_PSS_PARAMS pssParams;
        std::memcpy(&pssParams, pMechanism->pParameter, sizeof pssParams);
        // Secret keys pass the use check above; having no RSA modulus, they give an encoded length
        // of 0 and are refused here.
        checkMechanismPSS(mechanism, emLengthOf(*key), pssParams);
        operation = std::make_shared<const CryptoOperation>(mechanism, &pssParams, hKey);
    } else if (mechanism == CKM_RSA_PKCS || mechanism == CKM_SHA1_RSA_PKCS ||
               mechanism == CKM_SHA256_RSA_PKCS || mechanism == CKM_SHA384_RSA_PKCS ||
               mechanism == CKM_SHA512_RSA_PKCS) {
        operation = std::make_shared<const CryptoOperation>(mechanism, hKey);
    } else {
        // Being listed by the token is not enough: a signing mechanism that belongs to neither
        // group above is refused too.
        throw Pkcs11Exception(CKR_MECHANISM_INVALID);
    }

    // The lock taken for the first test was given up during the key lookup, so the test is
    // repeated under the lock that also covers the store.
    const auto operations = session->operations();
    if (operations->signature) {
        throw Pkcs11Exception(CKR_OPERATION_ACTIVE);
    }
    // Clears the signature state before the new one goes in; called after the store, it would end
    // the signature just started.
    operations->endSignature();
    operations->signature = operation;
    // Whether this digest is null decides the path later on: sign, signUpdate and signFinal hash
    // through it when it is there and otherwise pass on the caller's bytes.
    operations->signatureDigest = digestOf(signatureHash(mechanism));
}

// The reference points into the locked operations, so it is valid only while the caller keeps the
// lock and has not ended the signature.
const CryptoOperation& Slot::runningSignature(const Session::Operations& operations) {
    if (!operations.signature) {
        throw Pkcs11Exception(CKR_OPERATION_NOT_INITIALIZED);
    }
    // Callers run this test outside endingOnFailure, so a second call made during a signature is
    // turned away without ending the one in flight.
    if (operations.signatureInFlight) {
        throw Pkcs11Exception(CKR_OPERATION_ACTIVE);
    }
    return *operations.signature;
}

Slot::PendingSignature Slot::startSignature(Session::Operations& operations, const Token& token,
                                            CK_SLOT_ID slotID, const OperationKey& key,
                                            core::u1Array input) const {
    // The session may have been closed between its look-up and the taking of the lock. Testing
    // under the same lock that covers the in-flight mark keeps a closed session from starting a
    // signature.
    if (operations.closed) {
        throw Pkcs11Exception(cancelledResult(token, slotID));
    }
    // operationKey accepts any RSA key with a modulus, public ones included; signing needs the
    // private kind.
    auto signingKey = std::dynamic_pointer_cast<const RSAPrivateKeyObject>(key.object);
    if (!signingKey) {
        throw Pkcs11Exception(CKR_OPERATION_NOT_INITIALIZED);
    }
    // From here until endSignature, other signing calls on this session get CKR_OPERATION_ACTIVE.
    // The caller receives its own reference to the flag, so it can still read it after the
    // operations have let go of theirs.
    operations.signatureInFlight = std::make_shared<SignatureCancel>();
    return {std::move(signingKey), operations.signature->getMechanism(), std::move(input),
            operations.signatureInFlight};
}

// Runs without the operations lock while the token signs, and takes it again only to end the
// signature. The pending data holds its own references to the key and the cancel flag, so nothing
// it needs depends on the session's state.
void Slot::completeSignature(Token& token, Session& session, PendingSignature& pending,
                             CK_BYTE_PTR pSignature) const {
    std::exception_ptr failure;
    try {
        // A cancellation that came before this point spares the token the request altogether.
        if (!pending.cancel->raised()) {
            tokenCall(token, [&] {
                token.sign(&session, pending.key.get(), &pending.input, pending.mechanism, pSignature);
            });
        }
    } catch (...) {
        // The failure is held back so that the signature ends on every path and a cancellation can
        // take precedence over it.
        failure = std::current_exception();
    }
    session.operations()->endSignature();
    // A cancellation outranks both success and failure of the token: a call that fails because the
    // session was closed reports the closing, and a signature that arrives after it is not
    // reported as made.
    if (pending.cancel->raised()) {
        throw Pkcs11Exception(cancelledResult(token, session.getSlotID()));
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

CK_RV Slot::cancelledResult(const Token& token, CK_SLOT_ID slotID) const {
    // Asked first because finalize also drops the tokens, so the next test would report a removed
    // device instead.
    if (finalized_) {
        return CKR_CRYPTOKI_NOT_INITIALIZED;
    }
    // Compares the objects, not the identifiers: another token that has since taken the same
    // identifier still means that the one signing is gone.
    if (getToken(slotID).get() != &token) {
        return CKR_DEVICE_REMOVED;
    }
    return CKR_SESSION_CLOSED;
}

// Works in two phases: everything that touches the session's state happens in the inner block
// under the operations lock, and the token signs after the block has released it. The input
// function supplies the one difference between the callers, what is to be signed.
template <typename Input>
void Slot::signWithToken(CK_SESSION_HANDLE hSession, std::optional<CK_ULONG> dataLength,
                         CK_BYTE_PTR pSignature, CK_ULONG_PTR pulSignatureLen, Input&& input) {
    const std::shared_ptr<Token> token = requireTokenFromSession(hSession);
    const std::shared_ptr<Session> session = getSession(hSession);
    // Declared outside the block because it carries the key, the input and the cancel flag past
    // the release of the lock.
    PendingSignature pending;
    CK_ULONG length = 0;
    {
        const auto operations = session->operations();
        const CryptoOperation& operation = runningSignature(*operations);
        const auto end = [&] { operations->endSignature(); };
        const OperationKey key = endingOnFailure([&] { return operationKey(*token, operation); }, end);
        length = key.length;
        // C_Sign signs its data, C_SignFinal the parts gathered.
        const std::size_t signedLength = dataLength ? *dataLength : operations->signatureData.GetLength();
        // These checks come before the length query, so data that cannot be signed is refused, and
        // the signature ended, even when only the length is asked for. For signFinal the room was
        // checked part by part in signUpdate.
        endingOnFailure(
            [&] {
                if (dataLength) checkDataFits(operation.getMechanism(), 0, *dataLength, length);
                checkPssHashLength(operation, signedLength);
            },
            end);
        // From here to the short-buffer answer nothing may consume the operation's state, since
        // the caller comes back with the same signature.
        if (pSignature == nullptr) {
            *pulSignatureLen = length;
            return;
        }
        if (*pulSignatureLen < length) {
            *pulSignatureLen = length;
            throw Pkcs11Exception(CKR_BUFFER_TOO_SMALL);
        }
        // The input is made only now because signFinal's version finishes the digest, which can be
        // done once; made before the length query, it would spoil the call that follows it.
        pending = endingOnFailure(
            [&] {
                return startSignature(*operations, *token, session->getSlotID(), key,
                                      input(*operations, operation));
            },
            end);
    }
    // The length is written only after this returns, so a failed or cancelled signature leaves the
    // caller's value alone.
    completeSignature(*token, *session, pending, pSignature);
    *pulSignatureLen = length;
}

// The data length goes along as a value, which makes signWithToken check it against the modulus
// and ignore anything signUpdate gathered.
void Slot::sign(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pSignature,
                CK_ULONG_PTR pulSignatureLen) {
    signWithToken(hSession, ulDataLen, pSignature, pulSignatureLen,
                  [&](const Session::Operations& operations, const CryptoOperation& operation) {
                      // A fresh digest of this data alone: earlier updates never reach a single-part
                      // signature.
                      return operations.signatureDigest
                                 ? digestOfData(signatureHash(operation.getMechanism()), pData, ulDataLen)
                                 : bytesOf(pData, ulDataLen);
                  });
}

void Slot::signUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen) {
    const std::shared_ptr<Token> token = requireTokenFromSession(hSession);
    const auto operations = getSession(hSession)->operations();
    const CryptoOperation& operation = runningSignature(*operations);
    endingOnFailure(
        [&] {
            // Hashed input has a fixed size at the end, so parts of any length are taken and the
            // key is not looked up.
            if (operations->signatureDigest) {
                operations->signatureDigest->hashInit(pPart, 0, static_cast<core::s8>(ulPartLen));
                return;
            }
            const OperationKey key = operationKey(*token, operation);
            // With a 2048-bit key and CKM_RSA_PKCS, parts of 200 and 45 bytes are accepted and one
            // byte more ends the signature. CKM_RSA_PKCS_PSS is not limited here; signFinal
            // compares its total with the hash length.
            checkDataFits(operation.getMechanism(), operations->signatureData.GetLength(), ulPartLen,
                          key.length);
            operations->signatureData += bytesOf(pPart, ulPartLen);
        },
        [&] { operations->endSignature(); });
}

// The missing data length tells signWithToken to judge the gathered bytes instead.
void Slot::signFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSignature, CK_ULONG_PTR pulSignatureLen) {
    signWithToken(hSession, std::nullopt, pSignature, pulSignatureLen,
                  [](const Session::Operations& operations, const CryptoOperation& /*operation*/) {
                      return operations.signatureDigest ? finished(*operations.signatureDigest)
                                                        : operations.signatureData;
                  });
}

void Slot::verifyInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey) {
    const CK_MECHANISM_TYPE mechanism = pMechanism->mechanism;
    const std::shared_ptr<Session> session = checkInit(hSession, &Session::Operations::verification,
                                                       mechanism, hKey, CKF_VERIFY, KeyLookup::Verify);
    // The lock is kept to the end of the method, so no other thread can find the verification
    // stored without the digest and the empty data that belong to it.
    const auto operations = storeOperation(*session, &Session::Operations::verification,
                                           std::make_shared<const CryptoOperation>(mechanism, hKey));
    operations->verificationDigest = digestOf(hashOfPkcs1Signature(mechanism));
    operations->verificationData = core::u1Array();
}

// Works on its own copy of the input because the token takes it through a non-const pointer.
// Nothing is returned, so a signature that does not match can reach the caller only as an
// exception.
void Slot::verifyWithToken(Token& token, const OperationKey& key, CK_MECHANISM_TYPE mechanism,
                           const core::u1Array& input, CK_BYTE_PTR pSignature,
                           CK_ULONG ulSignatureLen) const {
    core::u1Array data(input);
    core::u1Array signature = bytesOf(pSignature, ulSignatureLen);
    tokenCall(token, [&] { token.verify(key.object.get(), &data, mechanism, &signature); });
}

// Unlike a signature, a verification keeps the operations locked throughout, so it needs no
// in-flight mark or cancel flag. It has no output either, so there is no length query and each
// outcome past the initial checks ends it.
void Slot::verify(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pSignature,
                  CK_ULONG ulSignatureLen) {
    const std::shared_ptr<Token> token = requireTokenFromSession(hSession);
    const auto operations = getSession(hSession)->operations();
    if (!operations->verification) {
        throw Pkcs11Exception(CKR_OPERATION_NOT_INITIALIZED);
    }
    // A reference of its own keeps the operation alive even after endVerification has dropped the
    // session's.
    const std::shared_ptr<const CryptoOperation> operation = operations->verification;
    endingOnFailure(
        [&] {
            const OperationKey key = operationKey(*token, *operation);
            const CK_MECHANISM_TYPE mechanism = operation->getMechanism();
            checkDataFits(mechanism, 0, ulDataLen, key.length);
            // A fresh digest of this data alone, as for a single-part signature.
            const core::u1Array input = operations->verificationDigest
                                            ? digestOfData(hashOfPkcs1Signature(mechanism), pData, ulDataLen)
                                            : bytesOf(pData, ulDataLen);
            verifyWithToken(*token, key, mechanism, input, pSignature, ulSignatureLen);
        },
        [&] { operations->endVerification(); });
    operations->endVerification();
}

void Slot::verifyUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen) {
    const std::shared_ptr<Token> token = requireTokenFromSession(hSession);
    const auto operations = getSession(hSession)->operations();
    if (!operations->verification) {
        throw Pkcs11Exception(CKR_OPERATION_NOT_INITIALIZED);
    }
    const CryptoOperation& operation = *operations->verification;
    endingOnFailure(
        [&] {
            // The same split as in signUpdate: a hashing mechanism feeds its digest and needs no
            // key, while the others gather bytes up to the limit set by the modulus.
            if (operations->verificationDigest) {
                operations->verificationDigest->hashInit(pPart, 0, static_cast<core::s8>(ulPartLen));
                return;
            }
            const OperationKey key = operationKey(*token, operation);
            checkDataFits(operation.getMechanism(), operations->verificationData.GetLength(), ulPartLen,
                          key.length);
            operations->verificationData += bytesOf(pPart, ulPartLen);
        },
        [&] { operations->endVerification(); });
}

void Slot::verifyFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSignature, CK_ULONG ulSignatureLen) {
    const std::shared_ptr<Token> token = requireTokenFromSession(hSession);
    const auto operations = getSession(hSession)->operations();
    if (!operations->verification) {
        throw Pkcs11Exception(CKR_OPERATION_NOT_INITIALIZED);
    }
    const std::shared_ptr<const CryptoOperation> operation = operations->verification;
    // With no length query to answer, the digest can be finished right away; no later call needs
    // it.
    const core::u1Array input = operations->verificationDigest ? finished(*operations->verificationDigest)
                                                               : operations->verificationData;
    endingOnFailure(
        [&] {
            const OperationKey key = operationKey(*token, *operation);
            verifyWithToken(*token, key, operation->getMechanism(), input, pSignature, ulSignatureLen);
        },
        [&] { operations->endVerification(); });
    operations->endVerification();
}

void Slot::encryptInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey) {
    const std::shared_ptr<Session> session =
        checkInit(hSession, &Session::Operations::encryption, pMechanism->mechanism, hKey, CKF_ENCRYPT,
                  KeyLookup::EncryptOrDecrypt);
    // Nothing else goes with an encryption, so the returned lock is dropped at once.
    storeOperation(*session, &Session::Operations::encryption,
                   std::make_shared<const CryptoOperation>(pMechanism->mechanism, hKey));
}

void Slot::encrypt(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen,
                   CK_BYTE_PTR pEncryptedData, CK_ULONG_PTR pulEncryptedDataLen) {
    const std::shared_ptr<Token> token = requireTokenFromSession(hSession);
    const auto operations = getSession(hSession)->operations();
    // The whole body runs under the token-call rule. The codes thrown inside, such as the short
    // buffer, are Pkcs11Exceptions and come out unchanged.
    tokenCall(*token, [&] {
        if (!operations->encryption) {
            throw Pkcs11Exception(CKR_OPERATION_NOT_INITIALIZED);
        }
        const OperationKey key = operationKey(*token, *operations->encryption);
        const auto length = static_cast<CK_ULONG>(key.length);
        if (pEncryptedData == nullptr) {
            *pulEncryptedDataLen = length;
            return;
        }
        // The token is given the buffer without its size, so this test is what guarantees room for
        // a full block, 256 bytes for a 2048-bit key.
        if (*pulEncryptedDataLen < length) {
            *pulEncryptedDataLen = length;
            throw Pkcs11Exception(CKR_BUFFER_TOO_SMALL);
        }
        core::u1Array data = bytesOf(pData, ulDataLen);
        token->encrypt(key.object.get(), &data, operations->encryption->getMechanism(), pEncryptedData);
        *pulEncryptedDataLen = length;
        operations->encryption.reset();
    });
}

void Slot::decryptInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey) {
    const CK_MECHANISM_TYPE mechanism = pMechanism->mechanism;
    const std::shared_ptr<Session> session = checkInit(hSession, &Session::Operations::decryption, mechanism,
                                                       hKey, CKF_DECRYPT, KeyLookup::EncryptOrDecrypt);
    std::shared_ptr<const CryptoOperation> operation;
    if (mechanism == CKM_RSA_PKCS_OAEP) {
        // The defaults, SHA-1 with its own MGF1 and no source data, stand when the mechanism
        // brings no parameters.
        CK_RSA_PKCS_OAEP_PARAMS oaepParams{CKM_SHA_1, CKG_MGF1_SHA1, CKZ_DATA_SPECIFIED, nullptr, 0};
        if (pMechanism->pParameter != nullptr && pMechanism->ulParameterLen == sizeof oaepParams) {
            std::memcpy(&oaepParams, pMechanism->pParameter, sizeof oaepParams);
        }
        // The hash and the MGF1 must use the same function: SHA-256 with the MGF1 of SHA-1 is
        // refused although each is known by itself.
        const bool sameHash = (oaepParams.hashAlg == CKM_SHA_1 && oaepParams.mgf == CKG_MGF1_SHA1) ||
                              (oaepParams.hashAlg == CKM_SHA256 && oaepParams.mgf == CKG_MGF1_SHA256) ||
                              (oaepParams.hashAlg == CKM_SHA384 && oaepParams.mgf == CKG_MGF1_SHA384) ||
                              (oaepParams.hashAlg == CKM_SHA512 && oaepParams.mgf == CKG_MGF1_SHA512);
        if (!sameHash) {
            throw Pkcs11Exception(CKR_MECHANISM_PARAM_INVALID);
        }
        operation = std::make_shared<const CryptoOperation>(mechanism, &oaepParams, hKey);
    } else if (mechanism == CKM_RSA_PKCS) {
        operation = std::make_shared<const CryptoOperation>(mechanism, hKey);
    } else {
        throw Pkcs11Exception(CKR_MECHANISM_INVALID);
    }
    storeOperation(*session, &Session::Operations::decryption, operation);
}

void Slot::decrypt(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pEncryptedData, CK_ULONG ulEncryptedDataLen,
                   CK_BYTE_PTR pData, CK_ULONG_PTR pulDataLen) {
    const std::shared_ptr<Token> token = requireTokenFromSession(hSession);
    const std::shared_ptr<Session> session = getSession(hSession);
    const auto operations = session->operations();
    if (!operations->decryption) {
        throw Pkcs11Exception(CKR_OPERATION_NOT_INITIALIZED);
    }
    const OperationKey key = operationKey(*token, *operations->decryption);
    // The modulus length is an upper bound: the plain text is shorter by its padding, and how much
    // shorter is known only after decryption.
    if (pData == nullptr) {
        *pulDataLen = static_cast<CK_ULONG>(key.length);
        return;
    }
    // An RSA cipher text fills exactly one modulus, so any other length is refused before the
    // token is asked.
    if (ulEncryptedDataLen != key.length) {
        throw Pkcs11Exception(CKR_ENCRYPTED_DATA_LEN_RANGE);
    }
    core::u1Array input = bytesOf(pEncryptedData, ulEncryptedDataLen);
    const CK_MECHANISM_TYPE mechanism = operations->decryption->getMechanism();
    endingOnFailure(
        [&] {
            tokenCall(*token, [&] {
                // The token gets the length pointer as well, because only it learns how long the
                // plain text is.
                token->decrypt(session.get(), key.object.get(), &input, mechanism, pData, pulDataLen);
            });
        },
        [&] { operations->decryption.reset(); });
    operations->decryption.reset();
}

// The mechanism argument is not looked at here. Both keys are built from their templates first, so
// a bad attribute fails before the token generates anything.
void Slot::generateKeyPair(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR /*pMechanism*/,
                           CK_ATTRIBUTE_PTR pPublicKeyTemplate, CK_ULONG ulPublicKeyAttributeCount,
                           CK_ATTRIBUTE_PTR pPrivateKeyTemplate, CK_ULONG ulPrivateKeyAttributeCount,
                           CK_OBJECT_HANDLE_PTR phPublicKey, CK_OBJECT_HANDLE_PTR phPrivateKey) {
    const std::shared_ptr<Token> token = requireTokenFromSession(hSession);
    const std::shared_ptr<Session> session = getSession(hSession);
    tokenCall(*token, [&] {
        Template::checkTemplate(pPublicKeyTemplate, ulPublicKeyAttributeCount, 1);
        Template::checkTemplate(pPrivateKeyTemplate, ulPrivateKeyAttributeCount, 2);
        // The token receives plain pointers to both objects, while ownership stays here: whatever
        // is not moved to the session is destroyed when the call ends, also after a failure.
        auto publicKey = std::make_unique<Pkcs11ObjectKeyPublicRSA>();
        auto privateKey = std::make_unique<RSAPrivateKeyObject>();
        for (CK_ULONG index = 0; index < ulPublicKeyAttributeCount; ++index) {
            publicKey->setAttribute(pPublicKeyTemplate[index], true);
        }
        for (CK_ULONG index = 0; pPrivateKeyTemplate != nullptr && index < ulPrivateKeyAttributeCount;
             ++index) {
            privateKey->setAttribute(pPrivateKeyTemplate[index], true);
        }
        // The private key has to be a token object; a template that leaves it a session object is
        // refused before generation.
        if (!privateKey->isToken()) {
            throw Pkcs11Exception(CKR_ATTRIBUTE_VALUE_INVALID);
        }
        token->generateKeyPair(publicKey.get(), privateKey.get(), phPublicKey, phPrivateKey);
        // A public key that is not a token object belongs to the session, which takes it over only
        // once generation has succeeded, so a failure leaves no half-made key there.
        if (!publicKey->isToken()) {
            session->addObject(std::move(publicKey), phPublicKey);
        }
    });
}

void Slot::seedRandom(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSeed, CK_ULONG ulSeedLen) {
    // The temporary reference keeps the token alive for the length of the call. It does not go
    // through tokenCall, so whatever the token throws leaves unchanged.
    requireTokenFromSession(hSession)->seedRandom(pSeed, ulSeedLen);
}

void Slot::generateRandom(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pRandomData, CK_ULONG ulRandomLen) {
    requireTokenFromSession(hSession)->generateRandom(pRandomData, ulRandomLen);
}

}  // namespace pkcs11
