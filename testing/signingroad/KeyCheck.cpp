/*
 * Writes a certificate to a file, has the openssl program extract its public key into a second
 * file, and later runs the same program to verify signatures with that key. The key's identifier
 * is computed in-process from the certificate instead. The constructor does all the preparation
 * and does not throw when openssl fails, so callers look at ready() before they trust a
 * verification result.
 */
#include "testing/signingroad/KeyCheck.h"

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

#include <fstream>
#include <memory>

namespace testsupport {

namespace {

// SHA-1 of the modulus of the certificate's RSA key; empty when there is none.
std::vector<std::uint8_t> modulusDigest(const std::vector<std::uint8_t>& certificate) {
    // d2i_X509 advances the pointer it is given, so it gets a copy.
    const unsigned char* der = certificate.data();
    const std::unique_ptr<X509, decltype(&X509_free)> x509(
        d2i_X509(nullptr, &der, static_cast<long>(certificate.size())), X509_free);
    if (!x509) return {};
    const std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(X509_get_pubkey(x509.get()), EVP_PKEY_free);
    // With a null pointer OpenSSL allocates the number, which the caller must then free. The call
    // fails for a key without an RSA modulus.
    BIGNUM* n = nullptr;
    if (!key || EVP_PKEY_get_bn_param(key.get(), "n", &n) != 1) return {};
    const std::unique_ptr<BIGNUM, decltype(&BN_free)> modulus(n, BN_free);
    // The size is that of the bare magnitude, without the leading zero byte a DER integer may
    // have; such a byte would change the digest.
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(BN_num_bytes(modulus.get())));
    BN_bn2bin(modulus.get(), bytes.data());
    std::vector<std::uint8_t> digest(SHA_DIGEST_LENGTH);
    SHA1(bytes.data(), bytes.size(), digest.data());
    return digest;
}

}  // namespace

// The road is kept by reference and must outlive this object, as verify() runs commands through
// it.
KeyCheck::KeyCheck(SignatureRoad& road, const std::vector<std::uint8_t>& certificate,
                   const std::filesystem::path& directory)
    : road(road),
      certificatePath(directory / "certificate.der"),
      publicKeyPath(directory / "public-key.pem"),
      identifier(pkcs11IdOf(certificate)) {
    // The certificate must be on disk before openssl is told to read it.
    writeBytes(certificatePath, certificate);
    extracted =
        road.run(openssl(), {"x509", "-inform", "DER", "-in", certificatePath.string(), "-pubkey", "-noout"});
    // The temporary stream closes at the end of the statement, so the key file is complete before
    // verify() uses it. After a failed extraction it holds whatever openssl printed.
    std::ofstream(publicKeyPath) << extracted.out;
}

bool KeyCheck::ready() const {
    // Checks the output as well as the exit, so a run that printed no key does not count as ready.
    return extracted.succeeded() && extracted.out.find("BEGIN PUBLIC KEY") != std::string::npos;
}

const SignatureRoad::Run& KeyCheck::extraction() const { return extracted; }

const std::string& KeyCheck::id() const { return identifier; }

const std::filesystem::path& KeyCheck::certificateFile() const { return certificatePath; }

const std::filesystem::path& KeyCheck::publicKeyFile() const { return publicKeyPath; }

SignatureRoad::Run KeyCheck::verify(const std::filesystem::path& document,
                                    const std::filesystem::path& signature, bool pss) const {
    return road.run(openssl(), opensslVerifyArguments(publicKeyPath.string(), signature.string(),
                                                      document.string(), pss));
}

std::string KeyCheck::openssl() { return OPENSSL_TOOL; }

std::vector<std::string> opensslVerifyArguments(const std::string& publicKey, const std::string& signature,
                                                const std::string& document, bool pss) {
    std::vector<std::string> arguments{"dgst", "-sha256", "-verify", publicKey, "-signature", signature};
    // The salt length of 32 equals the SHA-256 digest size. Without these options openssl checks
    // PKCS#1 v1.5.
    if (pss)
        arguments.insert(arguments.end(),
                         {"-sigopt", "rsa_padding_mode:pss", "-sigopt", "rsa_pss_saltlen:32"});
    // The document is a positional argument and has to follow all options.
    arguments.push_back(document);
    return arguments;
}

std::string pkcs11IdOf(const std::vector<std::uint8_t>& certificate) {
    return hexOf(modulusDigest(certificate));
}

void writeBytes(const std::filesystem::path& file, const std::vector<std::uint8_t>& bytes) {
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::string hexOf(const std::vector<std::uint8_t>& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (const std::uint8_t byte : bytes) {
        // High half first, and always two digits per byte: 0xA3 gives "a3" and 0x05 gives "05".
        text += digits[byte >> 4];
        text += digits[byte & 0xF];
    }
    return text;
}

}  // namespace testsupport
