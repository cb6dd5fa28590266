// The token's cryptographic operations: local verification and encryption with a public key
// object, the remote signature behind the signing step, and the operations the token refuses.

#include <algorithm>
#include <cstring>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "P11/device/RsaBlocks.h"
#include "P11/device/ServiceSignature.h"
#include "P11/device/SystemRandom.h"
#include "P11/token/Session.h"
#include "P11/token/Token.h"
#include "P11/trace/Log.h"
#include "core/Pkcs11Exception.h"
#include "core/Util.h"
#include "core/rsa.h"
#include "core/secure_wipe.h"

namespace pkcs11 {

namespace {

// A public key object's RSA key for the core's functions. The core holds moduli of at most 256
// bytes and exponents no longer than the modulus; the sizes are checked before anything is copied.
class PublicKey {
public:
    // A null key, an object of another class and a public key lacking its modulus or exponent all
    // end in the same return value. Only pointers to the key's arrays are kept, so the key object
    // must outlive this one.
    explicit PublicKey(const StorageObject* key) {
        const auto* rsa = dynamic_cast<const Pkcs11ObjectKeyPublicRSA*>(key);
        if (rsa == nullptr || !rsa->m_pModulus || !rsa->m_pPublicExponent) {
            throw Pkcs11Exception(CKR_KEY_TYPE_INCONSISTENT);
        }
        const core::u1Array& modulus = *rsa->m_pModulus;
        const core::u1Array& exponent = *rsa->m_pPublicExponent;
        length_ = static_cast<std::size_t>(modulus.GetLength());
        // key() uses the modulus length minus the exponent length as an unsigned offset, which
        // would wrap for an exponent longer than the modulus. A 256-byte modulus with a 3-byte
        // exponent passes.
        if (length_ > MAX_RSA_MODULUS_LEN || exponent.GetLength() > length_) {
            throw Pkcs11Exception(CKR_KEY_SIZE_RANGE);
        }
        modulus_ = &modulus;
        exponent_ = &exponent;
    }

    // k, the modulus length in bytes.
    std::size_t length() const { return length_; }

    // The key with the exponent right-aligned in a field of k bytes.
    R_RSA_PUBLIC_KEY key() const {
        // Starting from all zeros matters: the bytes in front of a short exponent are not written
        // below and must read as zero.
        R_RSA_PUBLIC_KEY key{};
        key.bits = static_cast<unsigned int>(8 * length_);
        std::copy(modulus_->GetBuffer(), modulus_->GetBuffer() + length_, key.modulus);
        // With k = 256 and a 3-byte exponent, the exponent lands in bytes 253 to 255 of the field.
        std::copy(exponent_->GetBuffer(), exponent_->GetBuffer() + exponent_->GetLength(),
                  key.exponent + length_ - exponent_->GetLength());
        return key;
    }

private:
    std::size_t length_ = 0;
    const core::u1Array* modulus_ = nullptr;
    const core::u1Array* exponent_ = nullptr;
};

// Brings two big-endian numbers to one form for comparison. A vector of zeros only comes back
// empty, so zero equals zero at any length.
std::vector<core::u1> withoutLeadingZeros(std::vector<core::u1> bytes) {
    bytes.erase(bytes.begin(),
                std::find_if(bytes.begin(), bytes.end(), [](core::u1 byte) { return byte != 0; }));
    return bytes;
}

// The block a valid signature opens to under the mechanism.
bool isExpectedBlock(const std::vector<core::u1>& block, const core::u1Array& data,
                     CK_MECHANISM_TYPE mechanism) {
    // The raw mechanism compares numbers, not byte strings: data 01 02 matches a block ending in
    // 01 02 with zeros before it.
    if (mechanism == CKM_RSA_X_509) {
        return withoutLeadingZeros(block) == withoutLeadingZeros(data.ToVector());
    }
    // The expected block is built from the data and compared whole, so no padding is ever parsed.
    // verify has already checked that the data leaves room for the padding.
    if (mechanism == CKM_RSA_PKCS) {
        return PadRSAPKCS1v15(data, block.size())->ToVector() == block;
    }
    // Zero means that the mechanism names no PKCS #1 hash signature. That raises an error of its
    // own instead of counting as a mismatch.
    const CK_MECHANISM_TYPE hash = hashOfPkcs1Signature(mechanism);
    if (hash == 0) {
        throw Pkcs11Exception(CKR_MECHANISM_INVALID);
    }
    // The three bytes are the leading 00 01 and the 00 before the DigestInfo. For SHA-256 that
    // makes 19 + 32 + 3 = 54 bytes; a smaller block cannot match and is turned away before the
    // encoder is asked for it.
    if (digestInfoPrefix(hash).size() + data.GetLength() + 3 > block.size()) {
        return false;
    }
    return EncodeHashForSigning(data, block.size(), hash)->ToVector() == block;
}

// The MGF of the session's PSS parameters, when its signature operation has any.
std::optional<CK_RSA_PKCS_MGF_TYPE> pssMgfOf(Session& session) {
    // The locked view must stay in scope while the parameters are read through the pointer; only
    // the MGF value leaves the function.
    const Session::LockedOperations operations = session.operations();
    const CK_RSA_PKCS_PSS_PARAMS* pssParams =
        operations->signature ? operations->signature->getPSSParams() : nullptr;
    if (pssParams == nullptr) {
        return std::nullopt;
    }
    return pssParams->mgf;
}

// A function-local static is built at first use, so a step may be set during static initialisation
// elsewhere. Read or replace it only with signStepMutex held.
Token::SignStep& signStep() {
    static Token::SignStep step;
    return step;
}

std::mutex& signStepMutex() {
    static std::mutex mutex;
    return mutex;
}

}  // namespace

void Token::verify(const StorageObject* key, core::u1Array* data, const CK_MECHANISM_TYPE& mechanism,
                   core::u1Array* signature) {
    const PublicKey publicKey(key);
    const std::size_t k = publicKey.length();
    // PKCS #1 v1.5 padding takes at least 11 bytes, so k = 256 leaves 245 for data. Raw data may
    // fill all k bytes. The hash mechanisms are measured later, in isExpectedBlock.
    if ((mechanism == CKM_RSA_PKCS && data->GetLength() + 11 > k) ||
        (mechanism == CKM_RSA_X_509 && data->GetLength() > k)) {
        throw Pkcs11Exception(CKR_DATA_LEN_RANGE);
    }
    // The public-key operation below is told to read k bytes from the signature, so the length has
    // to be exact.
    if (signature->GetLength() != k) {
        throw Pkcs11Exception(CKR_SIGNATURE_LEN_RANGE);
    }
    const R_RSA_PUBLIC_KEY rsaKey = publicKey.key();
    std::vector<core::u1> block(k);
    unsigned int written = 0;
    // A signature the RSA operation cannot process is reported like one that opens to the wrong
    // block.
    if (RSAPublicBlock(block.data(), &written, signature->GetBuffer(), static_cast<unsigned int>(k),
                       &rsaKey) != 0) {
        throw Pkcs11Exception(CKR_SIGNATURE_INVALID);
    }
    if (!isExpectedBlock(block, *data, mechanism)) {
        throw Pkcs11Exception(CKR_SIGNATURE_INVALID);
    }
}

void Token::encrypt(const StorageObject* key, core::u1Array* data, const CK_MECHANISM_TYPE& mechanism,
                    unsigned char* output) {
    const PublicKey publicKey(key);
    const std::size_t k = publicKey.length();
    const auto length = static_cast<unsigned int>(data->GetLength());
    const bool padded = mechanism == CKM_RSA_PKCS;
    // The same limits as in verify: for k = 256, 245 bytes when padded and 256 when raw.
    if (data->GetLength() + (padded ? 11 : 0) > k) {
        throw Pkcs11Exception(CKR_DATA_LEN_RANGE);
    }
    const R_RSA_PUBLIC_KEY rsaKey = publicKey.key();
    std::vector<core::u1> cipherText(k);
    unsigned int written = 0;
    int status = 0;
    if (padded) {
        // The padding draws random bytes, so the core's generator must be seeded first. The lock
        // then covers the encryption, because the generator is shared across the module and each
        // draw changes it.
        SystemRandom::ensureCoreSeeded();
        const std::lock_guard<std::mutex> lock(core::Util::RandomMutex());
        status = RSAPublicEncrypt(cipherText.data(), &written, data->GetBuffer(), length, &rsaKey,
                                  core::Util::RandomStruct());
    } else {
        const std::unique_ptr<core::u1Array> block = PadRSAX509(*data, k);
        status = RSAPublicBlock(cipherText.data(), &written, block->GetBuffer(), static_cast<unsigned int>(k),
                                &rsaKey);
        // The block holds the plain text. It is wiped before the status is looked at, so a failed
        // operation wipes it too.
        secure_wipe(block->GetBuffer(), block->GetLength());
    }
    if (status != 0) {
        // A raw block not below the modulus is the caller's data; anything else is the module's.
        throw Pkcs11Exception(!padded && status == R_ERROR_DATA ? CKR_DATA_INVALID : CKR_FUNCTION_FAILED);
    }
    // The result reaches the caller's buffer only after success; a failure leaves the buffer
    // untouched. The caller must provide k bytes.
    std::copy(cipherText.begin(), cipherText.end(), output);
}

void Token::sign(Session* session, const RSAPrivateKeyObject* key, core::u1Array* data,
                 const CK_MECHANISM_TYPE& mechanism, unsigned char* output) {
    SignStep step;
    {
        // The step is copied under the lock and called after its release. A remote signature can
        // take long, and holding the lock would stall other signatures and setSignStep.
        const std::lock_guard<std::mutex> lock(signStepMutex());
        step = signStep();
    }
    // The request holds references only, so a step must not keep it beyond the call. Session, key
    // and data must not be null.
    const SignatureRequest request{*session, *key, *data, mechanism, output};
    if (step) {
        step(*this, request);
    } else {
        signRemotely(request);
    }
}

void Token::signRemotely(const SignatureRequest& request) {
    if (!deviceAvailable()) {
        throw Pkcs11Exception(CKR_TOKEN_NOT_PRESENT);
    }
    if (!request.key.m_pModulus) {
        throw Pkcs11Exception(CKR_KEY_FUNCTION_NOT_PERMITTED);
    }
    const std::size_t k = request.key.m_pModulus->GetLength();
    const std::size_t dataLength = request.data.GetLength();
    if ((request.mechanism == CKM_RSA_PKCS && dataLength + 11 > k) ||
        (request.mechanism == CKM_RSA_X_509 && dataLength > k)) {
        throw Pkcs11Exception(CKR_DATA_LEN_RANGE);
    }
    // The service may be asked for another mechanism and other bytes than the application named,
    // so the check against the card's algorithms below uses the converted mechanism.
    ServiceSignature asked = toServiceSignature(request.mechanism, pssMgfOf(request.session), request.data);
    const CardData& card = *device_->getCardData();
    if (std::find(card.supportedAlgorithms.begin(), card.supportedAlgorithms.end(), asked.mechanism) ==
        card.supportedAlgorithms.end()) {
        throw Pkcs11Exception(CKR_MECHANISM_INVALID);
    }
    // The index is the key's position in the card record, set by syncPrivKey. It is checked here
    // because it selects the record entry read next.
    const core::u1 containerIndex = request.key.m_containerIndex;
    if (containerIndex >= card.keys.size()) {
        throw Pkcs11Exception(CKR_KEY_HANDLE_INVALID);
    }
    if (card.keys[containerIndex].useCounter <= 0) {
        throw Pkcs11Exception(CKR_KEY_FUNCTION_NOT_PERMITTED);
    }
    const core::u1 keySpec = request.key.m_keySpec;
    // The shared pointer keeps the cancel object alive through the wait, and k, the container
    // index and the key specification are local copies for the same reason.
    const std::shared_ptr<SignatureCancel> cancel = request.session.getSignatureCancel();

    std::shared_ptr<core::u1Array> signature;
    try {
        signature = device_->sign(containerIndex, keySpec, asked.mechanism, &asked.bytes, cancel);
    } catch (const DeviceException& e) {
        Log::error("Token::sign", "DeviceException");
        throw Pkcs11Exception(checkException(e));
    }
    if (!signature || signature->GetLength() == 0) {
        Log::error("Token::sign", "signature not available, CKR_FUNCTION_FAILED");
        throw Pkcs11Exception(CKR_FUNCTION_FAILED);
    }
    // Any local process may write the request's value: a signature longer than the key is no
    // signature of it.
    const std::size_t length = signature->GetLength();
    if (length > k) {
        Log::error("Token::sign", "signature longer than the modulus, CKR_FUNCTION_FAILED");
        throw Pkcs11Exception(CKR_FUNCTION_FAILED);
    }
    // With k = 256 and a signature of 255 bytes, one zero byte is written and the signature
    // follows from offset 1.
    std::fill(request.output, request.output + (k - length), 0);
    std::copy(signature->GetBuffer(), signature->GetBuffer() + length, request.output + (k - length));
}

// A signature already running keeps the copy of the step it took; the new one applies from the
// next call of sign.
void Token::setSignStep(SignStep step) {
    const std::lock_guard<std::mutex> lock(signStepMutex());
    signStep() = std::move(step);
}

void Token::decrypt(Session* /*session*/, const StorageObject* /*key*/, core::u1Array* /*data*/,
                    const CK_MECHANISM_TYPE& /*mechanism*/, unsigned char* /*output*/,
                    CK_ULONG_PTR /*outputLength*/) {
    throw Pkcs11Exception(CKR_FUNCTION_NOT_SUPPORTED);
}

void Token::generateKeyPair(Pkcs11ObjectKeyPublicRSA* /*publicKey*/, RSAPrivateKeyObject* /*privateKey*/,
                            CK_OBJECT_HANDLE_PTR /*phPublicKey*/, CK_OBJECT_HANDLE_PTR /*phPrivateKey*/) {
    Log::begin("Token::generateKeyPair");
    throw Pkcs11Exception(CKR_FUNCTION_NOT_SUPPORTED);
}

}  // namespace pkcs11
