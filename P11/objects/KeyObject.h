#pragma once

#include "P11/objects/StorageObject.h"

namespace pkcs11 {

// What every key object holds, and the card key it stands for.
class KeyObject : public StorageObject {
public:
    KeyObject();
    // A deep copy of source, or the default object when there is none.
    explicit KeyObject(const KeyObject* source);

    bool compare(const CK_ATTRIBUTE& attribute) const override;
    void setAttribute(const CK_ATTRIBUTE& attribute, bool objCreation) override;
    void getAttribute(CK_ATTRIBUTE& attribute) const override;
    void serialize(std::vector<core::u1>& to) const override;
    void deserialize(const std::vector<core::u1>& from, CK_ULONG& position) override;
    void dump() const override;

    CK_ULONG m_keyType = CKK_RSA;
    std::shared_ptr<core::u1Array> m_pId;
    std::shared_ptr<core::u1Array> m_pStartDate;
    std::shared_ptr<core::u1Array> m_pEndDate;
    CK_BBOOL m_derive = CK_FALSE;
    CK_BBOOL m_local = CK_FALSE;
    CK_ULONG m_keyGenMechanism = CK_UNAVAILABLE_INFORMATION;
    // The application's bytes as given, in whole 32-bit units.
    std::shared_ptr<core::u4Array> m_pAllowedMechanisms;
    // The card key this object stands for (0xFF: none) and what that key is for.
    core::u1 m_containerIndex = 0xFF;
    core::u1 m_keySpec = 0;

private:
    static const AttributeTable<KeyObject>& rules();
};

}  // namespace pkcs11
