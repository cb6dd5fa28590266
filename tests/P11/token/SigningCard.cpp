/*
 * Builds a small certificate chain with real RSA keys and presents it as a signing card. The
 * constructor issues the root, the CA below it and the holder's certificate, then extracts the
 * modulus, exponent and subject that tests compare with. cardNode and caCertificateNodes encode
 * these as JSON, and record feeds both into a CardData.
 */
#include "SigningCard.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

#include "RepoClient/ByteCodec.h"
#include "repostandin/CardNodes.h"

namespace {

// OpenSSL allocates the number because the pointer starts as null, so the unique_ptr has to free
// it. The bytes are big-endian without leading zeros: a 2048-bit modulus gives 256.
SigningCard::Bytes bigNumber(const fake::RsaKey& key, const char* name) {
    BIGNUM* number = nullptr;
    fake::openSslCheck(EVP_PKEY_get_bn_param(key.get(), name, &number) == 1, name);
    const std::unique_ptr<BIGNUM, decltype(&BN_free)> owned(number, BN_free);
    SigningCard::Bytes bytes(static_cast<std::size_t>(BN_num_bytes(number)));
    BN_bn2bin(number, bytes.data());
    return bytes;
}

SigningCard::Bytes subjectOf(const fake::Certificate& certificate) {
    // A null pointer makes i2d_X509_NAME allocate the buffer, which is why OPENSSL_free must
    // follow the copy. The length is checked first, since a failure returns no usable range.
    unsigned char* der = nullptr;
    const int length = i2d_X509_NAME(X509_get_subject_name(certificate.get()), &der);
    fake::openSslCheck(length > 0, "i2d_X509_NAME");
    SigningCard::Bytes bytes(der, der + length);
    OPENSSL_free(der);
    return bytes;
}

const std::vector<std::pair<int, std::string>> caExtensions{{NID_basic_constraints, "critical,CA:TRUE"},
                                                            {NID_key_usage, "critical,keyCertSign,cRLSign"}};

}  // namespace

SigningCard::Bytes bytesOf(const std::string& text) { return SigningCard::Bytes(text.begin(), text.end()); }

SigningCard::Bytes digestOf(const EVP_MD* md, const SigningCard::Bytes& data) {
    // The buffer has room for the largest digest and is cut to the length reported; SHA-256 leaves
    // 32 bytes.
    SigningCard::Bytes digest(EVP_MAX_MD_SIZE);
    unsigned int length = 0;
    fake::openSslCheck(EVP_Digest(data.data(), data.size(), digest.data(), &length, md, nullptr) == 1,
                       "EVP_Digest");
    digest.resize(length);
    return digest;
}

const SigningCard& SigningCard::get() {
    // Created on the first call and shared by later ones; the language makes this initialisation
    // happen once even with several threads.
    static const SigningCard card;
    return card;
}

// Members are initialised in the order the class declares them, not the order written here. The
// keys must come before the certificates, each issuer before what it signs, and the holder's
// certificate before the subject read from it.
SigningCard::SigningCard()
    : root(fake::Certificate::issue(rootKey, "Quillora Test Root", caExtensions)),
      ca(fake::Certificate::issue(caKey, "Quillora Test CA", caExtensions, &root, &rootKey)),
      certificate(fake::Certificate::issue(
          key, "Signing Holder",
          {{NID_basic_constraints, "CA:FALSE"}, {NID_key_usage, "critical,digitalSignature,nonRepudiation"}},
          &ca, &caKey)),
      modulus(bigNumber(key, OSSL_PKEY_PARAM_RSA_N)),
      exponent(bigNumber(key, OSSL_PKEY_PARAM_RSA_E)),
      subject(subjectOf(certificate)) {}

nlohmann::json SigningCard::cardNode(const std::string& name, const std::string& provider,
                                     std::int64_t serverChangeCounter) const {
    nlohmann::json keyNode = CardNodes::key("01", 2048, 1);
    keyNode["label"] = label;
    keyNode["publicModulus"] = ByteCodec::toBase64(modulus);
    keyNode["publicExponent"] = ByteCodec::toBase64(exponent);
    keyNode["certificate"] = CardNodes::wrappedBase64(bytesOf(certificate.der()));
    nlohmann::json card =
        CardNodes::card(name, provider, nlohmann::json::array({keyNode}), serverChangeCounter);
    // In hexadecimal these are 0x40 and 0x43.
    card["supportedAlgorithms"] = {64, 67};
    return card;
}

nlohmann::json SigningCard::caCertificateNodes() const {
    return nlohmann::json::array(
        {{{"id", "0a1B"}, {"label", "Root"}, {"value", CardNodes::wrappedBase64(bytesOf(root.der()))}},
         {{"id", "xyz"}, {"label", "CA"}, {"value", CardNodes::wrappedBase64(bytesOf(ca.der()))}}});
}

CardData SigningCard::record(std::int64_t serverChangeCounter) const {
    CardData card;
    card.path = "/cards/signing";
    card.assign({{"data", cardNode("signing", "/providers/P", serverChangeCounter)}});
    card.assignCACert({{"data", {{"certificates", caCertificateNodes()}}}});
    return card;
}
