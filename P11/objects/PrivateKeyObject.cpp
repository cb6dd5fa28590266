/*
 * Implements the attributes common to private keys, between the concrete key classes and
 * KeyObject. Reading and comparing go through the rule table and then to KeyObject. Setting first
 * checks whether the change is allowed, then treats sensitivity and extractability apart, because
 * each also drives a second flag that records the key's past. Storage puts KeyObject's part first,
 * then the flags, the subject, the check value and the card key reference.
 */
#include "P11/objects/PrivateKeyObject.h"

#include <array>

#include "P11/objects/AttributeTable.h"
#include "P11/objects/KeyFlags.h"
#include "P11/trace/Log.h"
#include "core/Pkcs11Exception.h"
#include "core/Util.h"

namespace pkcs11 {

namespace {

// Entries may not be reordered without changing the storage format, as the flags are stored by
// position alone. The array size must equal the number of entries: too small does not compile, too
// large leaves entries with a null member pointer that the copy, storage and dump loops would
// still use.
constexpr std::array<KeyFlag<PrivateKeyObject>, 10> privateKeyFlags{{
    {&PrivateKeyObject::m_sensitive, "CKA_SENSITIVE"},
    {&PrivateKeyObject::m_decrypt, "CKA_DECRYPT"},
    {&PrivateKeyObject::m_sign, "CKA_SIGN"},
    {&PrivateKeyObject::m_signRecover, "CKA_SIGN_RECOVER"},
    {&PrivateKeyObject::m_unwrap, "CKA_UNWRAP"},
    {&PrivateKeyObject::m_extractable, "CKA_EXTRACTABLE"},
    {&PrivateKeyObject::m_alwaysSensitive, "CKA_ALWAYS_SENSITIVE"},
    {&PrivateKeyObject::m_neverExtractable, "CKA_NEVER_EXTRACTABLE"},
    {&PrivateKeyObject::m_wrapWithTrusted, "CKA_WRAP_WITH_TRUSTED"},
    {&PrivateKeyObject::m_alwaysAuthenticate, "CKA_ALWAYS_AUTHENTICATE"},
}};

}  // namespace

PrivateKeyObject::PrivateKeyObject() : PrivateKeyObject(nullptr) {}

PrivateKeyObject::PrivateKeyObject(const PrivateKeyObject* source) : KeyObject(source) {
    if (source == nullptr) {
        // Only a new object gets these defaults; a copy keeps the class and key type that
        // KeyObject took from the source. A concrete key class sets its own key type afterwards.
        m_class = CKO_PRIVATE_KEY;
        m_keyType = CK_UNAVAILABLE_INFORMATION;
        return;
    }
    m_pSubject = copyOf(source->m_pSubject);
    copyKeyFlags(privateKeyFlags, *this, *source);
    m_checkValue = source->m_checkValue;
}

const AttributeTable<PrivateKeyObject>& PrivateKeyObject::rules() {
    using Self = PrivateKeyObject;
    using Rule = AttributeRule<Self>;
    static const AttributeTable<Self> table{
        Rule::bytes(CKA_SUBJECT, &Self::m_pSubject),
        Rule::bbool(CKA_SENSITIVE, &Self::m_sensitive, AfterCreation::ClearOnly),
        Rule::bbool(CKA_DECRYPT, &Self::m_decrypt, AfterCreation::ClearOnly),
        Rule::bbool(CKA_SIGN, &Self::m_sign, AfterCreation::ClearOnly),
        Rule::bbool(CKA_SIGN_RECOVER, &Self::m_signRecover, AfterCreation::ClearOnly),
        Rule::bbool(CKA_UNWRAP, &Self::m_unwrap, AfterCreation::ClearOnly),
        Rule::bbool(CKA_EXTRACTABLE, &Self::m_extractable, AfterCreation::ClearOnly),
        Rule::bbool(CKA_ALWAYS_SENSITIVE, &Self::m_alwaysSensitive, AfterCreation::ReadOnly),
        Rule::bbool(CKA_NEVER_EXTRACTABLE, &Self::m_neverExtractable, AfterCreation::ReadOnly),
        Rule::bbool(CKA_WRAP_WITH_TRUSTED, &Self::m_wrapWithTrusted, AfterCreation::ClearOnly),
        Rule::bbool(CKA_ALWAYS_AUTHENTICATE, &Self::m_alwaysAuthenticate, AfterCreation::ReadOnly),
    };
    return table;
}

bool PrivateKeyObject::isEqual(const StorageObject* other) const {
    // The cast is to KeyObject because the card key reference lives there, so it accepts keys that
    // are not private too; telling those apart is up to StorageObject::isEqual. Two keys without a
    // card key both have index 0xFF and so agree on that part.
    const auto* key = dynamic_cast<const KeyObject*>(other);
    return StorageObject::isEqual(other) && key != nullptr && key->m_containerIndex == m_containerIndex &&
           key->m_keySpec == m_keySpec;
}

bool PrivateKeyObject::compare(const CK_ATTRIBUTE& attribute) const {
    const std::optional<bool> own = rules().compare(*this, attribute);
    return own ? *own : KeyObject::compare(attribute);
}

void PrivateKeyObject::setAttribute(const CK_ATTRIBUTE& attribute, bool objCreation) {
    // An empty value is dropped without an error and before the change check, so the subject, for
    // one, cannot be emptied this way.
    if (attribute.ulValueLen == 0) {
        return;
    }
    // Must come before the switch: store is not told whether the object is being created, so it
    // cannot apply the limits on later changes itself.
    rules().checkChange(attribute, objCreation);
    switch (attribute.type) {
        case CKA_SENSITIVE:
            setSensitive(readBBoolFromAttribute(attribute), objCreation);
            return;
        case CKA_EXTRACTABLE:
            setExtractable(readBBoolFromAttribute(attribute), objCreation);
            return;
        default:
            // A type the table does not hold goes on to KeyObject, with objCreation passed along
            // so that its own rules can apply.
            if (!rules().store(*this, attribute)) {
                KeyObject::setAttribute(attribute, objCreation);
            }
    }
}

// Once created, a sensitive key stays sensitive; a key made non-sensitive is no longer always so.
void PrivateKeyObject::setSensitive(CK_BBOOL sensitive, bool objCreation) {
    if (!objCreation && m_sensitive == CK_TRUE && sensitive == CK_FALSE) {
        throw Pkcs11Exception(CKR_ATTRIBUTE_READ_ONLY);
    }
    m_sensitive = sensitive;
    // Setting the flag back to true does not restore m_alwaysSensitive: a creation template that
    // gives false and then true ends with a sensitive key that was not always so.
    if (sensitive == CK_FALSE) {
        m_alwaysSensitive = CK_FALSE;
    }
}

// Once created, an unextractable key stays unextractable: a change from false to true is refused
// with CKR_ATTRIBUTE_READ_ONLY. Going from true to false is accepted, but m_neverExtractable then
// stays false, since the key could be extracted before.
void PrivateKeyObject::setExtractable(CK_BBOOL extractable, bool objCreation) {
    if (!objCreation && m_extractable == CK_FALSE && extractable == CK_TRUE) {
        throw Pkcs11Exception(CKR_ATTRIBUTE_READ_ONLY);
    }
    m_extractable = extractable;
    if (extractable == CK_TRUE) {
        m_neverExtractable = CK_FALSE;
    }
}

void PrivateKeyObject::getAttribute(CK_ATTRIBUTE& attribute) const {
    if (!rules().get(*this, attribute)) {
        KeyObject::getAttribute(attribute);
    }
}

void PrivateKeyObject::serialize(std::vector<core::u1>& to) const {
    KeyObject::serialize(to);
    serializeKeyFlags(privateKeyFlags, *this, to);
    core::Util::ByteArrayToVector(&to, m_pSubject.get());
    core::Util::UInt64ToVector(&to, m_checkValue);
    core::Util::BBoolToVector(&to, m_containerIndex);
    core::Util::BBoolToVector(&to, m_keySpec);
}

// Mirrors serialize field by field. The stored check value is still read, though its result is
// dropped, because the read moves position past it; without that, the container index and key spec
// would be taken from the wrong bytes. m_checkValue keeps the value it had.
void PrivateKeyObject::deserialize(const std::vector<core::u1>& from, CK_ULONG& position) {
    KeyObject::deserialize(from, position);
    deserializeKeyFlags(privateKeyFlags, *this, from, position);
    m_pSubject = core::Util::ByteArrayFromVector(from, &position);
    // The check value is computed by the token, not taken from storage.
    core::Util::UInt64FromVector(from, &position);
    m_containerIndex = core::Util::BBoolFromVector(from, &position);
    m_keySpec = core::Util::BBoolFromVector(from, &position);
}

void PrivateKeyObject::dump() const {
    KeyObject::dump();
    dumpU1Array("CKA_SUBJECT: ", m_pSubject);
    dumpKeyFlags(privateKeyFlags, *this);
}

}  // namespace pkcs11
