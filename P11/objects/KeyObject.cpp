/*
 * Holds the attributes shared by key objects, with copying, attribute access, serialising and
 * dumping. Attribute calls look in this level's table and pass other types on to StorageObject. A
 * new field has to be added by hand to each of the copying constructor, the table, the two
 * serialising methods and the dump where it applies.
 */
#include "P11/objects/KeyObject.h"

#include "P11/objects/AttributeTable.h"
#include "P11/trace/Log.h"
#include "core/Util.h"

namespace pkcs11 {

KeyObject::KeyObject() : KeyObject(nullptr) {}

// A null source gives a fresh key: the base receives the same null and the members here keep their
// initial values. The default constructor relies on this.
KeyObject::KeyObject(const KeyObject* source) : StorageObject(source) {
    if (source == nullptr) {
        return;
    }
    m_keyType = source->m_keyType;
    // Arrays are held by shared pointer, so a plain assignment would leave both keys pointing to
    // one array; they go through copyOf instead.
    m_pId = copyOf(source->m_pId);
    m_pStartDate = copyOf(source->m_pStartDate);
    m_pEndDate = copyOf(source->m_pEndDate);
    m_derive = source->m_derive;
    m_local = source->m_local;
    m_keyGenMechanism = source->m_keyGenMechanism;
    m_pAllowedMechanisms = copyOf(source->m_pAllowedMechanisms);
    m_containerIndex = source->m_containerIndex;
    m_keySpec = source->m_keySpec;
}

const AttributeTable<KeyObject>& KeyObject::rules() {
    using Self = KeyObject;
    using Rule = AttributeRule<Self>;
    static const AttributeTable<Self> table{
        Rule::ulong(CKA_KEY_TYPE, &Self::m_keyType, AfterCreation::ReadOnly),
        Rule::bytes(CKA_ID, &Self::m_pId),
        Rule::date(CKA_START_DATE, &Self::m_pStartDate),
        Rule::date(CKA_END_DATE, &Self::m_pEndDate),
        Rule::bbool(CKA_DERIVE, &Self::m_derive),
        Rule::bbool(CKA_LOCAL, &Self::m_local, AfterCreation::ReadOnly),
        Rule::ulong(CKA_KEY_GEN_MECHANISM, &Self::m_keyGenMechanism, AfterCreation::ReadOnly),
        Rule::u4Array(CKA_ALLOWED_MECHANISMS, &Self::m_pAllowedMechanisms),
    };
    return table;
}

bool KeyObject::compare(const CK_ATTRIBUTE& attribute) const {
    const std::optional<bool> own = rules().compare(*this, attribute);
    return own ? *own : StorageObject::compare(attribute);
}

void KeyObject::setAttribute(const CK_ATTRIBUTE& attribute, bool objCreation) {
    // An empty value returns before the read-only test. After creation, CKA_LOCAL with length 0 is
    // ignored quietly, while with length 1 it is refused with CKR_ATTRIBUTE_READ_ONLY.
    if (attribute.ulValueLen == 0) {
        return;
    }
    if (!rules().set(*this, attribute, objCreation)) {
        StorageObject::setAttribute(attribute, objCreation);
    }
}

void KeyObject::getAttribute(CK_ATTRIBUTE& attribute) const {
    if (!rules().get(*this, attribute)) {
        StorageObject::getAttribute(attribute);
    }
}

void KeyObject::serialize(std::vector<core::u1>& to) const {
    StorageObject::serialize(to);
    core::Util::UInt32Vector(&to, m_keyType);
    core::Util::ByteArrayToVector(&to, m_pId.get());
    core::Util::ByteArrayToVector(&to, m_pStartDate.get());
    core::Util::ByteArrayToVector(&to, m_pEndDate.get());
    // m_local comes before m_derive here, the reverse of the copy and the dump. Both are written
    // in the same way, so swapping them on one side only would exchange the flags without an
    // error.
    core::Util::BBoolToVector(&to, m_local);
    core::Util::BBoolToVector(&to, m_derive);
    core::Util::UInt32Vector(&to, m_keyGenMechanism);
    // The layout of this level ends here: m_containerIndex and m_keySpec are not part of it, and
    // deserialize leaves them as they were.
    core::Util::UInt32ArrayToVector(&to, m_pAllowedMechanisms.get());
}

void KeyObject::deserialize(const std::vector<core::u1>& from, CK_ULONG& position) {
    StorageObject::deserialize(from, position);
    m_keyType = core::Util::UInt32FromVector(from, &position);
    m_pId = core::Util::ByteArrayFromVector(from, &position);
    m_pStartDate = core::Util::ByteArrayFromVector(from, &position);
    m_pEndDate = core::Util::ByteArrayFromVector(from, &position);
    m_local = core::Util::BBoolFromVector(from, &position);
    m_derive = core::Util::BBoolFromVector(from, &position);
    m_keyGenMechanism = core::Util::UInt32FromVector(from, &position);
    m_pAllowedMechanisms = core::Util::UInt32ArrayFromVector(from, &position);
}

void KeyObject::dump() const {
    StorageObject::dump();
    Log::log("CKA_KEY_TYPE: %ld", static_cast<long>(m_keyType));
    Log::log("CKA_DERIVE: %ld", static_cast<long>(m_derive));
    Log::log("CKA_LOCAL: %ld", static_cast<long>(m_local));
    // The cast matches %ld but makes the number signed, so CK_UNAVAILABLE_INFORMATION, which has
    // all bits set, is logged as -1.
    Log::log("CKA_KEY_GEN_MECHANISM: %ld", static_cast<long>(m_keyGenMechanism));
    dumpU1Array("CKA_ID: ", m_pId);
    dumpU1Array("CKA_START_DATE: ", m_pStartDate);
    dumpU1Array("CKA_END_DATE: ", m_pEndDate);
    Log::log("MDContainerIndex: %d", m_containerIndex);
    Log::log("MDKeySpec: %d", m_keySpec);
}

}  // namespace pkcs11
