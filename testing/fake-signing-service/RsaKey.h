#pragma once

#include <string>
#include <vector>

#include "OpenSslTypes.h"

namespace fake {

// An RSA key pair that signs the way the service does. Generation is slow: share keys across tests.
class RsaKey {
public:
    explicit RsaKey(int bits);

    // Signs a bare hash for mechanism 0x40-0x42 (PKCS#1 v1.5 over the SHA-256/384/512 DigestInfo)
    // or 0x43-0x45 (PSS, MGF1 with the same hash, salt as long as the hash).
    std::vector<unsigned char> sign(int mechanism, const std::vector<unsigned char>& hash) const;

    std::string privateKeyPem() const;
    EVP_PKEY* get() const { return key.get(); }

    // The digest a signing mechanism hashes with, or null when the fake does not sign with it.
    static const EVP_MD* digestOf(int mechanism);
    // The hash length a signing mechanism takes, or 0 when the fake does not sign with it.
    static std::size_t hashLength(int mechanism);

private:
    EvpPkeyPtr key;
};

}  // namespace fake
