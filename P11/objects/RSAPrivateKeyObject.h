#pragma once

#include <array>

#include "P11/objects/PrivateKeyObject.h"

namespace pkcs11 {

// An RSA private key. The token's own keys hold only the modulus and public exponent; the
// private components come only from a creation template, are readable only from a key that is
// neither sensitive nor unextractable, and are wiped from memory when replaced or released.
class RSAPrivateKeyObject : public PrivateKeyObject {
public:
    RSAPrivateKeyObject();
    // A deep copy of source, or the default object when there is none.
    explicit RSAPrivateKeyObject(const RSAPrivateKeyObject* source);

    bool compare(const CK_ATTRIBUTE& attribute) const override;
    void setAttribute(const CK_ATTRIBUTE& attribute, bool objCreation) override;
    void getAttribute(CK_ATTRIBUTE& attribute) const override;
    void serialize(std::vector<core::u1>& to) const override;
    void deserialize(const std::vector<core::u1>& from, CK_ULONG& position) override;
    void dump() const override;

    std::shared_ptr<core::u1Array> m_pPublicExponent;
    std::shared_ptr<core::u1Array> m_pModulus;

private:
    static const AttributeTable<RSAPrivateKeyObject>& rules();
    bool privateComponentsReadable() const;

    struct PrivateComponent {
        std::shared_ptr<core::u1Array> RSAPrivateKeyObject::*member;
        // The trace line that says the component is absent.
        const char* absentLine;
    };
    // The six private components, in member order.
    static const std::array<PrivateComponent, 6> PrivateComponents;

    std::shared_ptr<core::u1Array> m_pPrivateExponent;
    std::shared_ptr<core::u1Array> m_pPrime1;
    std::shared_ptr<core::u1Array> m_pPrime2;
    std::shared_ptr<core::u1Array> m_pExponent1;
    std::shared_ptr<core::u1Array> m_pExponent2;
    std::shared_ptr<core::u1Array> m_pCoefficient;
};

}  // namespace pkcs11
