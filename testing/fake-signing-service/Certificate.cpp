/*
 * Builds X.509 certificates with OpenSSL and writes them out as DER, Base64 or PEM. issue makes a
 * complete signed certificate, and the two other factories start from one, replace its public key
 * or its names and sign again, because the signature covers those fields. The code after each
 * openSslCheck relies on that call not returning when its condition is false.
 */
#include "Certificate.h"

#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <atomic>

#include "Base64.h"

namespace fake {

Certificate Certificate::issue(const RsaKey& subjectKey, const std::string& commonName,
                               const std::vector<std::pair<int, std::string>>& extensions,
                               const Certificate* issuer, const RsaKey* issuerKey) {
    // Shared by all calls and atomic, so certificates made on several threads at once still get
    // different serial numbers.
    static std::atomic<long> serial{1};
    X509Ptr cert(X509_new());
    openSslCheck(cert != nullptr, "X509_new");
    // The encoded value 2 means version 3, the version that allows extensions.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial++);
    // Validity starts an hour in the past, so a reader whose clock is slightly behind does not
    // find the certificate not yet valid.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 365L * 24 * 3600);
    openSslCheck(X509_set_pubkey(cert.get(), subjectKey.get()) == 1, "X509_set_pubkey");
    // This pointer refers to the name inside the certificate, so the entry added next changes the
    // certificate itself. It has to be there before the issuer name is set, because a self-signed
    // certificate copies its issuer from this subject.
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0);
    X509* issuerCert = issuer ? issuer->get() : cert.get();
    X509_set_issuer_name(cert.get(), X509_get_subject_name(issuerCert));

    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // Extensions computed from a certificate, such as key identifiers, take their data from this
    // context, so the public key and names must already be set.
    X509V3_set_ctx(&ctx, issuerCert, cert.get(), nullptr, nullptr, 0);
    for (const auto& [nid, value] : extensions) {
        const X509ExtensionPtr ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str()));
        openSslCheck(ext && X509_add_ext(cert.get(), ext.get(), -1) == 1, "X509_add_ext");
    }
    // An issuer has to come with its key: given alone, it would lend its name while the subject's
    // key signs.
    const RsaKey& signer = issuerKey ? *issuerKey : subjectKey;
    openSslCheck(X509_sign(cert.get(), signer.get(), EVP_sha256()) > 0, "X509_sign");
    return Certificate(std::move(cert));
}

Certificate Certificate::withRawPublicKey(const RsaKey& signer, const std::string& commonName,
                                          const std::string& algorithmOid, const std::string& keyBits) {
    // Without bits OpenSSL would keep the signer's key.
    openSslCheck(!keyBits.empty(), "no key bits");
    Certificate certificate = issue(signer, commonName, {});
    ASN1_OBJECT* algorithm = OBJ_txt2obj(algorithmOid.c_str(), 1);
    openSslCheck(algorithm != nullptr, "OBJ_txt2obj");
    // X509_PUBKEY_set0_param takes over the algorithm and the bits when it succeeds, so the bits
    // must be a copy from OpenSSL's allocator. When it fails, both still belong to this function
    // and are freed here.
    auto* bits = static_cast<unsigned char*>(OPENSSL_memdup(keyBits.data(), keyBits.size()));
    if (bits == nullptr) ASN1_OBJECT_free(algorithm);
    openSslCheck(bits != nullptr, "OPENSSL_memdup");
    X509_PUBKEY* publicKey = X509_get_X509_PUBKEY(certificate.get());
    if (X509_PUBKEY_set0_param(publicKey, algorithm, V_ASN1_NULL, nullptr, bits,
                               static_cast<int>(keyBits.size())) != 1) {
        ASN1_OBJECT_free(algorithm);
        OPENSSL_free(bits);
        openSslCheck(false, "X509_PUBKEY_set0_param");
    }
    openSslCheck(X509_sign(certificate.get(), signer.get(), EVP_sha256()) > 0, "X509_sign");
    return certificate;
}

Certificate Certificate::withCommonNameOfType(const RsaKey& subjectKey, int stringType,
                                              const std::string& nameBytes) {
    Certificate certificate = issue(subjectKey, "placeholder", {});
    const X509NamePtr name(X509_NAME_new());
    // The length is passed explicitly, so zero bytes inside the name survive; "A" as a BMPString
    // is the two bytes 00 41.
    openSslCheck(name && X509_NAME_add_entry_by_NID(name.get(), NID_commonName, stringType,
                                                    reinterpret_cast<const unsigned char*>(nameBytes.data()),
                                                    static_cast<int>(nameBytes.size()), -1, 0) == 1,
                 "X509_NAME_add_entry_by_NID");
    // Subject and issuer get the same name, which keeps the certificate self-issued.
    openSslCheck(X509_set_subject_name(certificate.get(), name.get()) == 1 &&
                     X509_set_issuer_name(certificate.get(), name.get()) == 1,
                 "X509_set_subject_name");
    openSslCheck(X509_sign(certificate.get(), subjectKey.get(), EVP_sha256()) > 0, "X509_sign");
    return certificate;
}

std::string Certificate::der() const {
    // With a null pointer i2d_X509 allocates the buffer itself, and the caller must free it.
    unsigned char* out = nullptr;
    const int length = i2d_X509(cert.get(), &out);
    openSslCheck(length > 0, "i2d_X509");
    std::string bytes(reinterpret_cast<const char*>(out), static_cast<std::size_t>(length));
    OPENSSL_free(out);
    return bytes;
}

std::string Certificate::derBase64() const { return base64Encode(der()); }

std::string Certificate::pem() const {
    const BioPtr bio(BIO_new(BIO_s_mem()));
    openSslCheck(bio && PEM_write_bio_X509(bio.get(), cert.get()) == 1, "PEM_write_bio_X509");
    return bioText(bio.get());
}

}  // namespace fake
