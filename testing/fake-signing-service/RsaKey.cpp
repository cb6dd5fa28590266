/*
 * Generates an RSA key and signs hashes computed elsewhere. One mechanism number decides
 * everything: digestOf() maps it to a digest, hashLength() derives the accepted hash size from
 * that, and sign() checks both before it picks the padding. Failed OpenSSL calls surface as
 * exceptions from openSslCheck().
 */
#include "RsaKey.h"

#include <openssl/pem.h>
#include <openssl/rsa.h>

namespace fake {

const EVP_MD* RsaKey::digestOf(int mechanism) {
    switch (mechanism) {
        case 0x40:
        case 0x43:
            return EVP_sha256();
        case 0x41:
        case 0x44:
            return EVP_sha384();
        case 0x42:
        case 0x45:
            return EVP_sha512();
        default:
            return nullptr;
    }
}

RsaKey::RsaKey(int bits) : key(EVP_RSA_gen(static_cast<unsigned>(bits))) {
    openSslCheck(key != nullptr, "EVP_RSA_gen");
}

std::size_t RsaKey::hashLength(int mechanism) {
    const EVP_MD* md = digestOf(mechanism);
    return md ? static_cast<std::size_t>(EVP_MD_get_size(md)) : 0;
}

std::vector<unsigned char> RsaKey::sign(int mechanism, const std::vector<unsigned char>& hash) const {
    const EVP_MD* md = digestOf(mechanism);
    openSslCheck(md != nullptr && hash.size() == hashLength(mechanism), "mechanism or hash length");
    // The check above leaves only 0x40 to 0x45, so one comparison separates the paddings: 0x41
    // gives PKCS#1 v1.5 and 0x44 gives PSS, both with SHA-384.
    const bool pss = mechanism >= 0x43;
    const EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new(key.get(), nullptr));
    openSslCheck(ctx && EVP_PKEY_sign_init(ctx.get()) > 0, "EVP_PKEY_sign_init");
    openSslCheck(EVP_PKEY_CTX_set_rsa_padding(ctx.get(), pss ? RSA_PKCS1_PSS_PADDING : RSA_PKCS1_PADDING) > 0,
                 "padding");
    openSslCheck(EVP_PKEY_CTX_set_signature_md(ctx.get(), md) > 0, "signature digest");
    if (pss) {
        openSslCheck(EVP_PKEY_CTX_set_rsa_mgf1_md(ctx.get(), md) > 0, "MGF1 digest");
        openSslCheck(EVP_PKEY_CTX_set_rsa_pss_saltlen(ctx.get(), RSA_PSS_SALTLEN_DIGEST) > 0, "salt length");
    }
    // The first call has no buffer and only reports the maximum length, 256 bytes for a 2048-bit
    // key. The second writes the signature and updates the length, hence the resize.
    std::size_t length = 0;
    openSslCheck(EVP_PKEY_sign(ctx.get(), nullptr, &length, hash.data(), hash.size()) > 0, "EVP_PKEY_sign");
    std::vector<unsigned char> signature(length);
    openSslCheck(EVP_PKEY_sign(ctx.get(), signature.data(), &length, hash.data(), hash.size()) > 0,
                 "EVP_PKEY_sign");
    signature.resize(length);
    return signature;
}

std::string RsaKey::privateKeyPem() const {
    const BioPtr bio(BIO_new(BIO_s_mem()));
    openSslCheck(
        bio && PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1,
        "PEM_write_bio_PrivateKey");
    return bioText(bio.get());
}

}  // namespace fake
