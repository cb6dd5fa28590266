#pragma once

#include "P11/objects/Pkcs11ObjectKeyPublic.h"

namespace pkcs11 {

// An RSA public key. Its modulus length follows the modulus it is given.
class Pkcs11ObjectKeyPublicRSA : public Pkcs11ObjectKeyPublic {
public:
    Pkcs11ObjectKeyPublicRSA();
    // A deep copy of source that stays an RSA key, or the default object when there is none.
    explicit Pkcs11ObjectKeyPublicRSA(const Pkcs11ObjectKeyPublicRSA* source);

    bool compare(const CK_ATTRIBUTE& attribute) const override;
    void setAttribute(const CK_ATTRIBUTE& attribute, bool objCreation) override;
    void getAttribute(CK_ATTRIBUTE& attribute) const override;
    void serialize(std::vector<core::u1>& to) const override;
    void deserialize(const std::vector<core::u1>& from, CK_ULONG& position) override;
    void dump() const override;

    std::shared_ptr<core::u1Array> m_pModulus;
    CK_ULONG m_modulusBits = 0;
    std::shared_ptr<core::u1Array> m_pPublicExponent;

private:
    static const AttributeTable<Pkcs11ObjectKeyPublicRSA>& rules();
};

}  // namespace pkcs11
