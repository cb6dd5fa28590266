/*
 * Adds the modulus, its length in bits and the public exponent to the common public key. Attribute
 * calls go from the RSA rule table to Pkcs11ObjectKeyPublic and from there to KeyObject, while
 * storage and dump start with the base part. Setting the modulus also updates the bit length, so
 * the two are linked in setAttribute.
 */
#include "P11/objects/Pkcs11ObjectKeyPublicRSA.h"

#include "P11/objects/AttributeTable.h"
#include "P11/trace/Log.h"
#include "core/Util.h"

namespace pkcs11 {

Pkcs11ObjectKeyPublicRSA::Pkcs11ObjectKeyPublicRSA() : Pkcs11ObjectKeyPublicRSA(nullptr) {}

Pkcs11ObjectKeyPublicRSA::Pkcs11ObjectKeyPublicRSA(const Pkcs11ObjectKeyPublicRSA* source)
    : Pkcs11ObjectKeyPublic(source) {
    // The base constructor leaves the key type of a new object unavailable, so this must run after
    // it. On a copy, both values replace what was taken from the source.
    m_keyType = CKK_RSA;
    m_keyGenMechanism = CKM_RSA_PKCS_KEY_PAIR_GEN;
    if (source == nullptr) {
        return;
    }
    m_pModulus = copyOf(source->m_pModulus);
    m_modulusBits = source->m_modulusBits;
    m_pPublicExponent = copyOf(source->m_pPublicExponent);
}

const AttributeTable<Pkcs11ObjectKeyPublicRSA>& Pkcs11ObjectKeyPublicRSA::rules() {
    using Self = Pkcs11ObjectKeyPublicRSA;
    using Rule = AttributeRule<Self>;
    static const AttributeTable<Self> table{
        Rule::bytes(CKA_MODULUS, &Self::m_pModulus, AfterCreation::ReadOnly),
        Rule::ulong(CKA_MODULUS_BITS, &Self::m_modulusBits, AfterCreation::ReadOnly),
        Rule::bytes(CKA_PUBLIC_EXPONENT, &Self::m_pPublicExponent, AfterCreation::ReadOnly),
    };
    return table;
}

bool Pkcs11ObjectKeyPublicRSA::compare(const CK_ATTRIBUTE& attribute) const {
    const std::optional<bool> own = rules().compare(*this, attribute);
    return own ? *own : Pkcs11ObjectKeyPublic::compare(attribute);
}

void Pkcs11ObjectKeyPublicRSA::setAttribute(const CK_ATTRIBUTE& attribute, bool objCreation) {
    // Ignored before any rule is consulted, so an empty value neither changes nor refuses
    // anything, even for a read-only attribute or one held by a base class.
    if (attribute.ulValueLen == 0) {
        return;
    }
    if (!rules().set(*this, attribute, objCreation)) {
        Pkcs11ObjectKeyPublic::setAttribute(attribute, objCreation);
        return;
    }
    // Checked after the table has taken the value, so the length is that of the new modulus: 256
    // bytes give 2048 bits. In a creation template, a modulus that comes after CKA_MODULUS_BITS
    // therefore replaces the length given there.
    if (attribute.type == CKA_MODULUS) {
        m_modulusBits = 8 * m_pModulus->GetLength();
    }
}

void Pkcs11ObjectKeyPublicRSA::getAttribute(CK_ATTRIBUTE& attribute) const {
    if (!rules().get(*this, attribute)) {
        Pkcs11ObjectKeyPublic::getAttribute(attribute);
    }
}

void Pkcs11ObjectKeyPublicRSA::serialize(std::vector<core::u1>& to) const {
    Pkcs11ObjectKeyPublic::serialize(to);
    core::Util::ByteArrayToVector(&to, m_pModulus.get());
    core::Util::ByteArrayToVector(&to, m_pPublicExponent.get());
    core::Util::UInt32Vector(&to, m_modulusBits);
}

void Pkcs11ObjectKeyPublicRSA::deserialize(const std::vector<core::u1>& from, CK_ULONG& position) {
    Pkcs11ObjectKeyPublic::deserialize(from, position);
    m_pModulus = core::Util::ByteArrayFromVector(from, &position);
    m_pPublicExponent = core::Util::ByteArrayFromVector(from, &position);
    // Taken from storage, not worked out again from the modulus, because this path assigns the
    // members directly and bypasses setAttribute.
    m_modulusBits = core::Util::UInt32FromVector(from, &position);
}

void Pkcs11ObjectKeyPublicRSA::dump() const {
    Pkcs11ObjectKeyPublic::dump();
    Log::log("CKA_MODULUS_BITS: %ld", static_cast<long>(m_modulusBits));
    dumpU1Array("CKA_MODULUS: ", m_pModulus);
    dumpU1Array("CKA_PUBLIC_EXPONENT: ", m_pPublicExponent);
}

}  // namespace pkcs11
