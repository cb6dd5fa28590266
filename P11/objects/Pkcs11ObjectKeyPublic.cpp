/*
 * Implements the attributes common to public keys as one link in a chain of classes. Each
 * attribute call tries this class's rule table first and hands what the table does not hold to
 * KeyObject. Storage works the other way round: KeyObject's part is written and read first, then
 * the fields of this class, so both directions must keep the same order.
 */
#include "P11/objects/Pkcs11ObjectKeyPublic.h"

#include <array>

#include "P11/objects/AttributeTable.h"
#include "P11/objects/KeyFlags.h"
#include "P11/trace/Log.h"
#include "core/Util.h"

namespace pkcs11 {

namespace {

// The order here is also the storage order, and the stored bytes carry no names. The defaults are
// written as 1, 1, 1, 0; if CKA_WRAP moved to the front, reading those bytes back would give wrap
// 1 and verify-recover 0 without any error.
constexpr std::array<KeyFlag<Pkcs11ObjectKeyPublic>, 4> publicKeyFlags{{
    {&Pkcs11ObjectKeyPublic::m_encrypt, "CKA_ENCRYPT"},
    {&Pkcs11ObjectKeyPublic::m_verify, "CKA_VERIFY"},
    {&Pkcs11ObjectKeyPublic::m_verifyRecover, "CKA_VERIFY_RECOVER"},
    {&Pkcs11ObjectKeyPublic::m_wrap, "CKA_WRAP"},
}};

}  // namespace

Pkcs11ObjectKeyPublic::Pkcs11ObjectKeyPublic() : Pkcs11ObjectKeyPublic(nullptr) {}

Pkcs11ObjectKeyPublic::Pkcs11ObjectKeyPublic(const Pkcs11ObjectKeyPublic* source) : KeyObject(source) {
    // Set for a copy as well as for a new object, so the class does not depend on what the source
    // held.
    m_class = CKO_PUBLIC_KEY;
    if (source == nullptr) {
        m_keyType = CK_UNAVAILABLE_INFORMATION;
        return;
    }
    m_pSubject = copyOf(source->m_pSubject);
    copyKeyFlags(publicKeyFlags, *this, *source);
    // Copied by hand because it is not among the flags; for the same reason it is neither stored
    // nor read back.
    m_trusted = source->m_trusted;
}

const AttributeTable<Pkcs11ObjectKeyPublic>& Pkcs11ObjectKeyPublic::rules() {
    using Self = Pkcs11ObjectKeyPublic;
    using Rule = AttributeRule<Self>;
    // Built once, on first use, and shared by all objects of the class; the rules hold member
    // pointers, and the object to work on is passed with each call.
    static const AttributeTable<Self> table{
        Rule::bytes(CKA_SUBJECT, &Self::m_pSubject),
        Rule::bbool(CKA_ENCRYPT, &Self::m_encrypt, AfterCreation::NotRaised),
        Rule::bbool(CKA_VERIFY, &Self::m_verify, AfterCreation::NotRaised),
        Rule::bbool(CKA_VERIFY_RECOVER, &Self::m_verifyRecover, AfterCreation::NotRaised),
        Rule::bbool(CKA_WRAP, &Self::m_wrap, AfterCreation::NotRaised),
    };
    return table;
}

bool Pkcs11ObjectKeyPublic::compare(const CK_ATTRIBUTE& attribute) const {
    // An empty result means the table does not hold this type, which differs from false, a value
    // that does not match. Only the empty result goes on to KeyObject.
    const std::optional<bool> own = rules().compare(*this, attribute);
    return own ? *own : KeyObject::compare(attribute);
}

void Pkcs11ObjectKeyPublic::setAttribute(const CK_ATTRIBUTE& attribute, bool objCreation) {
    // Raising trust after creation is refused here; any other request for it goes on down the
    // chain, which does not hold it.
    if (!objCreation && attribute.type == CKA_TRUSTED) {
        AttributeTable<Pkcs11ObjectKeyPublic>::refuseChange(AfterCreation::NotRaised, attribute);
    }
    if (!rules().set(*this, attribute, objCreation)) {
        KeyObject::setAttribute(attribute, objCreation);
    }
}

void Pkcs11ObjectKeyPublic::getAttribute(CK_ATTRIBUTE& attribute) const {
    if (!rules().get(*this, attribute)) {
        KeyObject::getAttribute(attribute);
    }
}

void Pkcs11ObjectKeyPublic::serialize(std::vector<core::u1>& to) const {
    KeyObject::serialize(to);
    serializeKeyFlags(publicKeyFlags, *this, to);
    core::Util::ByteArrayToVector(&to, m_pSubject.get());
    core::Util::BBoolToVector(&to, m_containerIndex);
    core::Util::BBoolToVector(&to, m_keySpec);
}

void Pkcs11ObjectKeyPublic::deserialize(const std::vector<core::u1>& from, CK_ULONG& position) {
    KeyObject::deserialize(from, position);
    deserializeKeyFlags(publicKeyFlags, *this, from, position);
    // Reads must follow the order of serialize exactly, since each one moves position on to where
    // the next field starts.
    m_pSubject = core::Util::ByteArrayFromVector(from, &position);
    m_containerIndex = core::Util::BBoolFromVector(from, &position);
    m_keySpec = core::Util::BBoolFromVector(from, &position);
}

void Pkcs11ObjectKeyPublic::dump() const {
    KeyObject::dump();
    dumpU1Array("CKA_SUBJECT: ", m_pSubject);
    dumpKeyFlags(publicKeyFlags, *this);
    Log::log("CKA_TRUSTED: %ld", m_trusted ? 1L : 0L);
}

}  // namespace pkcs11
