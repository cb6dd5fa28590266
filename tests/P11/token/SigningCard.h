#pragma once

#include <openssl/evp.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "Certificate.h"
#include "RepoClient/CardData.h"
#include "RsaKey.h"

// One signing card made of real keys and certificates: an RSA-2048 key with a certificate issued by
// a CA below a root, the label "Signing key", "supportedAlgorithms" [64, 67], and a provider whose
// two CA certificates, the root and the CA, have the identifiers "0a1B" and "xyz". Made once per
// test program: key generation is slow.
class SigningCard {
public:
    using Bytes = std::vector<std::uint8_t>;

    static constexpr const char* label = "Signing key";
    static const SigningCard& get();

    // The card node value, and the card record the module makes of it and of the provider.
    nlohmann::json cardNode(const std::string& name, const std::string& provider,
                            std::int64_t serverChangeCounter) const;
    nlohmann::json caCertificateNodes() const;
    CardData record(std::int64_t serverChangeCounter) const;

    fake::RsaKey rootKey{2048};
    fake::RsaKey caKey{2048};
    fake::RsaKey key{2048};
    fake::Certificate root;
    fake::Certificate ca;
    fake::Certificate certificate;
    Bytes modulus;
    Bytes exponent;
    // The DER subject name of the key's certificate.
    Bytes subject;

private:
    SigningCard();
};

// Bytes of a text or a DER string.
SigningCard::Bytes bytesOf(const std::string& text);
// The data's digest as OpenSSL computes it.
SigningCard::Bytes digestOf(const EVP_MD* md, const SigningCard::Bytes& data);
