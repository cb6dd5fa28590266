#pragma once

#include <string>
#include <utility>
#include <vector>

#include "OpenSslTypes.h"
#include "RsaKey.h"

namespace fake {

// An X.509 certificate made at test time.
class Certificate {
public:
    // Extensions as (NID, value) pairs in OpenSSL's configuration syntax, e.g. (NID_subject_alt_name,
    // "DNS:localhost"). Without an issuer the certificate is self-signed by `subjectKey`.
    static Certificate issue(const RsaKey& subjectKey, const std::string& commonName,
                             const std::vector<std::pair<int, std::string>>& extensions,
                             const Certificate* issuer = nullptr, const RsaKey* issuerKey = nullptr);

    // A certificate whose public key is `keyBits` under the algorithm `algorithmOid` (dotted text),
    // as given (not empty), so that it may be one no reader can decode; self-signed by `signer`.
    static Certificate withRawPublicKey(const RsaKey& signer, const std::string& commonName,
                                        const std::string& algorithmOid, const std::string& keyBits);

    // A certificate for `subjectKey`, self-signed, whose common name is `nameBytes` as they stand,
    // declared as the ASN.1 string type `stringType` (V_ASN1_T61STRING, V_ASN1_BMPSTRING, ...).
    // OpenSSL refuses a type that a name may not have, and bytes malformed for the type.
    static Certificate withCommonNameOfType(const RsaKey& subjectKey, int stringType,
                                            const std::string& nameBytes);

    std::string der() const;
    std::string derBase64() const;
    std::string pem() const;
    X509* get() const { return cert.get(); }

private:
    explicit Certificate(X509Ptr cert) : cert(std::move(cert)) {}
    X509Ptr cert;
};

}  // namespace fake
