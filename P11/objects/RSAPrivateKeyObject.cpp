/*
 * Adds the RSA numbers to the common private key and keeps the public ones apart from the six
 * private components. The modulus and public exponent can be read, stored and dumped. The private
 * components are held in memory only: getAttribute guards them by the key's sensitive and
 * extractable flags, and serialize leaves them out. Attribute calls that the RSA table does not
 * hold go on to PrivateKeyObject.
 */
#include "P11/objects/RSAPrivateKeyObject.h"

#include "P11/objects/AttributeTable.h"
#include "P11/objects/WipeOnRelease.h"
#include "P11/trace/Log.h"
#include "core/Pkcs11Exception.h"
#include "core/Util.h"

namespace pkcs11 {

namespace {

// Relies on the six private component types having consecutive values in PKCS#11, from the private
// exponent to the coefficient. The modulus and public exponent lie just below that range and so
// stay readable.
bool isPrivateComponent(CK_ATTRIBUTE_TYPE type) {
    return type >= CKA_PRIVATE_EXPONENT && type <= CKA_COEFFICIENT;
}

}  // namespace

// Lets the copy constructor and dump handle the components in one loop each; a component missing
// here would be left out of copies without any error.
const std::array<RSAPrivateKeyObject::PrivateComponent, 6> RSAPrivateKeyObject::PrivateComponents{{
    {&RSAPrivateKeyObject::m_pPrivateExponent, "CKA_PRIVATE_EXPONENT: nulltpr"},
    {&RSAPrivateKeyObject::m_pPrime1, "CKA_PRIME_1: nullptr"},
    {&RSAPrivateKeyObject::m_pPrime2, "CKA_PRIME_2: nullptr"},
    {&RSAPrivateKeyObject::m_pExponent1, "CKA_EXPONENT_1: nullptr"},
    {&RSAPrivateKeyObject::m_pExponent2, "CKA_EXPONENT_2: nullptr"},
    {&RSAPrivateKeyObject::m_pCoefficient, "CKA_COEFFICIENT: nullptr"},
}};

RSAPrivateKeyObject::RSAPrivateKeyObject() : RSAPrivateKeyObject(nullptr) {}

RSAPrivateKeyObject::RSAPrivateKeyObject(const RSAPrivateKeyObject* source) : PrivateKeyObject(source) {
    if (source == nullptr) {
        // Replaces the unavailable key type that the base constructor gives a new object. A copy
        // skips this and keeps the source's values.
        m_keyType = CKK_RSA;
        m_keyGenMechanism = CKM_RSA_PKCS_KEY_PAIR_GEN;
        return;
    }
    m_pPublicExponent = copyOf(source->m_pPublicExponent);
    m_pModulus = copyOf(source->m_pModulus);
    for (const PrivateComponent& component : PrivateComponents) {
        // Key material is copied through WipeOnRelease, not through the plain copyOf used for the
        // public numbers, so that the copy is wiped on release like its source.
        this->*component.member = WipeOnRelease::copyOf((source->*component.member).get());
    }
}

const AttributeTable<RSAPrivateKeyObject>& RSAPrivateKeyObject::rules() {
    using Self = RSAPrivateKeyObject;
    using Rule = AttributeRule<Self>;
    static const AttributeTable<Self> table{
        Rule::bytes(CKA_PUBLIC_EXPONENT, &Self::m_pPublicExponent, AfterCreation::ReadOnly),
        Rule::bytes(CKA_MODULUS, &Self::m_pModulus, AfterCreation::ReadOnly),
        Rule::secret(CKA_PRIVATE_EXPONENT, &Self::m_pPrivateExponent),
        Rule::secret(CKA_PRIME_1, &Self::m_pPrime1),
        Rule::secret(CKA_PRIME_2, &Self::m_pPrime2),
        Rule::secret(CKA_EXPONENT_1, &Self::m_pExponent1),
        Rule::secret(CKA_EXPONENT_2, &Self::m_pExponent2),
        Rule::secret(CKA_COEFFICIENT, &Self::m_pCoefficient),
    };
    return table;
}

// Both flags must allow it, and a new key's defaults, sensitive and not extractable, allow
// neither. As setAttribute can neither clear sensitive nor raise extractable after creation, a key
// that is unreadable once created cannot be made readable through it.
bool RSAPrivateKeyObject::privateComponentsReadable() const {
    return m_sensitive == CK_FALSE && m_extractable == CK_TRUE;
}

bool RSAPrivateKeyObject::compare(const CK_ATTRIBUTE& attribute) const {
    const std::optional<bool> own = rules().compare(*this, attribute);
    return own ? *own : PrivateKeyObject::compare(attribute);
}

void RSAPrivateKeyObject::setAttribute(const CK_ATTRIBUTE& attribute, bool objCreation) {
    if (attribute.ulValueLen == 0) {
        return;
    }
    if (!rules().set(*this, attribute, objCreation)) {
        PrivateKeyObject::setAttribute(attribute, objCreation);
    }
}

void RSAPrivateKeyObject::getAttribute(CK_ATTRIBUTE& attribute) const {
    // Tested before the table is asked, so neither the value nor its length gets out.
    // readAttributes remembers this error and still reads the rest of the template.
    if (isPrivateComponent(attribute.type) && !privateComponentsReadable()) {
        attribute.ulValueLen = CK_UNAVAILABLE_INFORMATION;
        throw Pkcs11Exception(CKR_ATTRIBUTE_SENSITIVE);
    }
    if (!rules().get(*this, attribute)) {
        PrivateKeyObject::getAttribute(attribute);
    }
}

void RSAPrivateKeyObject::serialize(std::vector<core::u1>& to) const {
    PrivateKeyObject::serialize(to);
    core::Util::ByteArrayToVector(&to, m_pModulus.get());
    core::Util::ByteArrayToVector(&to, m_pPublicExponent.get());
}

// The private components are not in the stored data, so the members for them stay as they were; in
// a newly made object they are null. Modulus and exponent are both plain byte arrays, so swapping
// the two reads would mix them up unnoticed.
void RSAPrivateKeyObject::deserialize(const std::vector<core::u1>& from, CK_ULONG& position) {
    PrivateKeyObject::deserialize(from, position);
    m_pModulus = core::Util::ByteArrayFromVector(from, &position);
    m_pPublicExponent = core::Util::ByteArrayFromVector(from, &position);
}

// Key material never goes to the trace: a present component writes no line at all.
void RSAPrivateKeyObject::dump() const {
    PrivateKeyObject::dump();
    dumpU1Array("CKA_PUBLIC_EXPONENT: ", m_pPublicExponent);
    dumpU1Array("CKA_MODULUS: ", m_pModulus);
    for (const PrivateComponent& component : PrivateComponents) {
        if (!(this->*component.member)) {
            Log::log("%s", component.absentLine);
        }
    }
}

}  // namespace pkcs11
