#pragma once

#include "P11/objects/StorageObject.h"

namespace pkcs11 {

// What every certificate object holds, and the card key it belongs to.
class CertificateObject : public StorageObject {
public:
    CertificateObject();

    bool isEqual(const StorageObject* other) const override;
    bool compare(const CK_ATTRIBUTE& attribute) const override;
    void setAttribute(const CK_ATTRIBUTE& attribute, bool objCreation) override;
    void getAttribute(CK_ATTRIBUTE& attribute) const override;
    void serialize(std::vector<core::u1>& to) const override;
    void deserialize(const std::vector<core::u1>& from, CK_ULONG& position) override;

    CK_ULONG m_certificateType = CKC_X_509;
    CK_BBOOL m_trusted = CK_FALSE;
    CK_ULONG m_certificateCategory = 0;
    std::shared_ptr<core::u1Array> m_pCheckValue;
    std::shared_ptr<core::u1Array> m_pStartDate;
    std::shared_ptr<core::u1Array> m_pEndDate;
    // The card key the certificate belongs to and what that key is for (a signature key); 0xFF for none.
    core::u1 m_containerIndex = 0xFF;
    core::u1 m_keySpec = 0xFF;
    // Check value of the certificate's public key.
    core::u8 m_checkValue = 0;

private:
    static const AttributeTable<CertificateObject>& rules();
};

}  // namespace pkcs11
