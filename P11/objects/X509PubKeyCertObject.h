#pragma once

#include "P11/objects/CertificateObject.h"

namespace pkcs11 {

// An X.509 public-key certificate: the class of certificate object the token builds.
class X509PubKeyCertObject : public CertificateObject {
public:
    X509PubKeyCertObject();

    bool compare(const CK_ATTRIBUTE& attribute) const override;
    void setAttribute(const CK_ATTRIBUTE& attribute, bool objCreation) override;
    void getAttribute(CK_ATTRIBUTE& attribute) const override;
    void serialize(std::vector<core::u1>& to) const override;
    void deserialize(const std::vector<core::u1>& from, CK_ULONG& position) override;
    void dump() const override;

    std::shared_ptr<core::u1Array> m_pSubject;
    std::shared_ptr<core::u1Array> m_pId;
    std::shared_ptr<core::u1Array> m_pIssuer;
    std::shared_ptr<core::u1Array> m_pSerialNumber;
    // The DER certificate.
    std::shared_ptr<core::u1Array> m_pValue;
    std::shared_ptr<core::u1Array> m_pUrl;
    std::shared_ptr<core::u1Array> m_pHashOfSubjectPubKey;
    std::shared_ptr<core::u1Array> m_pHashOfIssuerPubKey;
    // Taken from the certificate itself by the token.
    bool m_smartCardLogon = false;
    bool m_root = false;
    std::shared_ptr<core::u1Array> m_pPublicKeyModulus;

private:
    static const AttributeTable<X509PubKeyCertObject>& rules();
};

}  // namespace pkcs11
