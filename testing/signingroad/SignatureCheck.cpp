/*
 * Checks RSA signatures in-process against the public key of a DER certificate. The public
 * functions differ only in how they choose the padding and salt from the mechanism number, and
 * they share one routine that does the OpenSSL work. Callers pass a finished hash, such as one
 * from sha256Of(), not the document. Anything that cannot be parsed or set up counts as a
 * signature that does not verify.
 */
#include "testing/signingroad/SignatureCheck.h"

#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

#include <memory>
#include <optional>

#include "RsaKey.h"

namespace testsupport {

namespace {

// PKCS#1 v1.5 without a salt length, else PSS with MGF1 of the mechanism's hash and that salt.
bool verifies(const std::vector<std::uint8_t>& certificate, const std::vector<std::uint8_t>& hash,
              const std::vector<std::uint8_t>& signature, int mechanism, std::optional<int> pssSaltLength) {
    const EVP_MD* md = fake::RsaKey::digestOf(mechanism);
    if (md == nullptr) return false;
    const unsigned char* der = certificate.data();
    const std::unique_ptr<X509, decltype(&X509_free)> x509(
        d2i_X509(nullptr, &der, static_cast<long>(certificate.size())), X509_free);
    if (!x509) return false;
    const std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(X509_get_pubkey(x509.get()), EVP_PKEY_free);
    const std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(
        EVP_PKEY_CTX_new(key.get(), nullptr), EVP_PKEY_CTX_free);
    // The context must be initialised for verifying before it accepts a digest or padding.
    if (!context || EVP_PKEY_verify_init(context.get()) != 1 ||
        EVP_PKEY_CTX_set_signature_md(context.get(), md) != 1)
        return false;
    // The padding is set before the salt length, because OpenSSL accepts a salt length only in PSS
    // mode.
    if (pssSaltLength && (EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PSS_PADDING) != 1 ||
                          EVP_PKEY_CTX_set_rsa_pss_saltlen(context.get(), *pssSaltLength) != 1))
        return false;
    if (!pssSaltLength && EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING) != 1) return false;
    // OpenSSL returns 0 for a mismatch and may return a negative value for an error, so only 1
    // counts as success.
    return EVP_PKEY_verify(context.get(), signature.data(), signature.size(), hash.data(), hash.size()) == 1;
}

}  // namespace

bool verifiesServiceSignature(const std::vector<std::uint8_t>& certificate,
                              const std::vector<std::uint8_t>& hash,
                              const std::vector<std::uint8_t>& signature, int mechanism) {
    // Mechanisms below 0x43 use PKCS#1 v1.5. From 0x43 on they use PSS with a salt as long as the
    // mechanism's hash, so a PSS signature with another salt length is refused here.
    if (mechanism < 0x43) return verifies(certificate, hash, signature, mechanism, std::nullopt);
    return verifies(certificate, hash, signature, mechanism,
                    static_cast<int>(fake::RsaKey::hashLength(mechanism)));
}

bool verifiesPssSignature(const std::vector<std::uint8_t>& certificate, const std::vector<std::uint8_t>& hash,
                          const std::vector<std::uint8_t>& signature, int mechanism, int saltLength) {
    // Lets the caller name the salt length. A mechanism below 0x43 is false at once, even if the
    // signature is a good PKCS#1 v1.5 one.
    return mechanism >= 0x43 && verifies(certificate, hash, signature, mechanism, saltLength);
}

bool verifiesSha256Signature(const std::vector<std::uint8_t>& certificate,
                             const std::vector<std::uint8_t>& hash,
                             const std::vector<std::uint8_t>& signature, bool pss) {
    return verifiesServiceSignature(certificate, hash, signature, pss ? 0x43 : 0x40);
}

std::vector<std::uint8_t> sha256Of(const std::string& text) {
    std::vector<std::uint8_t> hash(SHA256_DIGEST_LENGTH);
    // Hashes exactly the string's bytes, including embedded zeros but not the terminator; empty
    // text gives the digest of no input.
    SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), hash.data());
    return hash;
}

}  // namespace testsupport
