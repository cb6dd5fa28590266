#pragma once

#include <string>
#include <vector>

#include "core/BEROctet.h"

namespace crypto {

extern const char* const OID_id_ce_basicConstraints;
extern const char* const OID_id_ce_keyUsage;
extern const char* const OID_id_ce_extKeyUsage;
extern const char* const OID_id_at_organizationName;
extern const char* const OID_id_at_commonName;
extern const char* const OID_ms_smartCardLogin;

// Reads one DER X.509 certificate and answers what the token needs from it: the exact
// encodings of serial number, issuer and subject, the RSA public key, and the CA, root and
// smart-card-logon flags. Signatures, dates and chains are not checked. Failures throw
// std::runtime_error with "X509CertFormatError", "X509CertExtensionNotPresent" or a BER word.
class X509Cert {
public:
    using Bytes = BEROctet::Bytes;

    X509Cert();
    X509Cert(const unsigned char* bytes, std::size_t length);
    explicit X509Cert(const Bytes& bytes);
    X509Cert(const X509Cert& other);
    X509Cert& operator=(const X509Cert& other);
    X509Cert& operator=(const Bytes& bytes);
    ~X509Cert() = default;

    // Recomputes the fields and flags from the certificate element.
    void Decode();

    Bytes SerialNumber() const { return serialNumber_.Octet(); }
    Bytes Issuer() const { return issuer_.Octet(); }
    Bytes Subject() const { return subject_.Octet(); }
    Bytes UTF8Issuer() const;
    Bytes UTF8Subject() const;
    std::vector<std::string> IssuerOrg() const;
    std::vector<std::string> SubjectCommonName() const;
    std::vector<std::string> UTF8IssuerOrg() const;
    std::vector<std::string> UTF8SubjectCommonName() const;
    // Tags 28 and 29 as 4-byte and tag 30 as 2-byte big-endian characters, each written in
    // UTF-8 and followed by one zero byte; other tags unchanged.
    Bytes ToUTF8(std::uint32_t tag, const Bytes& bytes) const;

    std::string ValidityNotBefore() const;
    std::string ValidityNotAfter() const;

    Bytes RawModulus() const;
    Bytes RawPublicExponent() const;
    Bytes Modulus() const;
    Bytes PublicExponent() const;

    // Key-usage bits with the first named bit at 0x80000000.
    unsigned long KeyUsage() const;
    bool ExtendedKeyUsage(const std::string& oid) const;
    bool IsCACert() const { return isCA_; }
    bool IsRootCert() const { return isRoot_; }
    bool isSmartCardLogon() const;

private:
    void parse(const Bytes& bytes);
    // The one Extension sequence with this identifier, or null when it is absent or repeated.
    const BEROctet* singleExtension(const char* oid) const;
    std::vector<std::string> attributeValues(const BEROctet& name, const char* oid, bool utf8) const;
    // The RSAPublicKey sequence, checked to hold modulus and exponent.
    BEROctet rsaPublicKey() const;
    std::string validityTime(std::size_t index) const;

    BEROctet certificate_;
    BEROctet serialNumber_;
    BEROctet issuer_;
    BEROctet validity_;
    BEROctet subject_;
    BEROctet subjectPublicKeyInfo_;
    BEROctet extensions_;
    bool isCA_ = false;
    bool isRoot_ = false;
};

}  // namespace crypto
