#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "testing/signingroad/SignatureRoad.h"

namespace testsupport {

// A card key seen from outside the module, with the openssl program: its certificate as a DER
// file, the certificate's public key as a PEM file (`openssl x509 -pubkey`), the key's PKCS#11
// identifier, and `openssl dgst -verify` of signatures made with it.
class KeyCheck {
public:
    // Writes both files into the directory.
    KeyCheck(SignatureRoad& road, const std::vector<std::uint8_t>& certificate,
             const std::filesystem::path& directory);

    // The public key was taken from the certificate.
    bool ready() const;
    // What `openssl x509` printed, for a failed check.
    const SignatureRoad::Run& extraction() const;
    // The key's CKA_ID (pkcs11IdOf).
    const std::string& id() const;
    const std::filesystem::path& certificateFile() const;
    const std::filesystem::path& publicKeyFile() const;

    // `openssl dgst -sha256 -verify` of a signature of the document: PKCS#1 v1.5, or PSS with a
    // 32-byte salt.
    SignatureRoad::Run verify(const std::filesystem::path& document, const std::filesystem::path& signature,
                              bool pss) const;

    static std::string openssl();

private:
    SignatureRoad& road;
    std::filesystem::path certificatePath;
    std::filesystem::path publicKeyPath;
    SignatureRoad::Run extracted;
    std::string identifier;
};

// The arguments after "openssl" of `openssl dgst -sha256 -verify` of a signature of the document with
// the public key (PEM): PKCS#1 v1.5, or PSS with a 32-byte salt.
std::vector<std::string> opensslVerifyArguments(const std::string& publicKey, const std::string& signature,
                                                const std::string& document, bool pss);
// The CKA_ID the module gives a card key, in lower-case hex: the SHA-1 of the modulus of the key's
// certificate; empty when the certificate holds no RSA key.
std::string pkcs11IdOf(const std::vector<std::uint8_t>& certificate);
// Writes the bytes to the file, replacing it.
void writeBytes(const std::filesystem::path& file, const std::vector<std::uint8_t>& bytes);
// Lower-case hex.
std::string hexOf(const std::vector<std::uint8_t>& bytes);

}  // namespace testsupport
