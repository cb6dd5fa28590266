#pragma once

#include "P11/objects/KeyObject.h"

namespace pkcs11 {

// What every private key object holds. After creation its usage flags can only be cleared,
// never raised.
class PrivateKeyObject : public KeyObject {
public:
    PrivateKeyObject();
    // A deep copy of source, or the default object when there is none.
    explicit PrivateKeyObject(const PrivateKeyObject* source);

    bool isEqual(const StorageObject* other) const override;
    bool compare(const CK_ATTRIBUTE& attribute) const override;
    void setAttribute(const CK_ATTRIBUTE& attribute, bool objCreation) override;
    void getAttribute(CK_ATTRIBUTE& attribute) const override;
    void serialize(std::vector<core::u1>& to) const override;
    void deserialize(const std::vector<core::u1>& from, CK_ULONG& position) override;
    void dump() const override;

    std::shared_ptr<core::u1Array> m_pSubject;
    CK_BBOOL m_sensitive = CK_TRUE;
    CK_BBOOL m_decrypt = CK_TRUE;
    CK_BBOOL m_sign = CK_TRUE;
    CK_BBOOL m_signRecover = CK_TRUE;
    CK_BBOOL m_unwrap = CK_FALSE;
    CK_BBOOL m_extractable = CK_FALSE;
    CK_BBOOL m_alwaysSensitive = CK_TRUE;
    CK_BBOOL m_neverExtractable = CK_TRUE;
    CK_BBOOL m_wrapWithTrusted = CK_FALSE;
    CK_BBOOL m_alwaysAuthenticate = CK_FALSE;
    // Check value of the key's public part.
    core::u8 m_checkValue = 0;

private:
    static const AttributeTable<PrivateKeyObject>& rules();
    void setSensitive(CK_BBOOL sensitive, bool objCreation);
    void setExtractable(CK_BBOOL extractable, bool objCreation);
};

}  // namespace pkcs11
