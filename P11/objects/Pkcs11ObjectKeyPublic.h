#pragma once

#include "P11/objects/KeyObject.h"

namespace pkcs11 {

// What every public key object holds. After creation its usage flags cannot be raised.
class Pkcs11ObjectKeyPublic : public KeyObject {
public:
    Pkcs11ObjectKeyPublic();
    // A deep copy of source that stays a public key, or the default object when there is none.
    explicit Pkcs11ObjectKeyPublic(const Pkcs11ObjectKeyPublic* source);

    bool compare(const CK_ATTRIBUTE& attribute) const override;
    void setAttribute(const CK_ATTRIBUTE& attribute, bool objCreation) override;
    void getAttribute(CK_ATTRIBUTE& attribute) const override;
    void serialize(std::vector<core::u1>& to) const override;
    void deserialize(const std::vector<core::u1>& from, CK_ULONG& position) override;
    void dump() const override;

    std::shared_ptr<core::u1Array> m_pSubject;
    CK_BBOOL m_encrypt = CK_TRUE;
    CK_BBOOL m_verify = CK_TRUE;
    CK_BBOOL m_verifyRecover = CK_TRUE;
    CK_BBOOL m_wrap = CK_FALSE;
    // Not an attribute of the object: no application can read or change it.
    bool m_trusted = true;

private:
    static const AttributeTable<Pkcs11ObjectKeyPublic>& rules();
};

}  // namespace pkcs11
