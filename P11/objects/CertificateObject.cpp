/*
 * Keeps the attributes common to certificates and converts them to and from a flat byte form.
 * Reading, writing and comparing go first to this level's attribute table, and a type the table
 * does not hold is passed to StorageObject. The byte form starts with the base's part, and the two
 * serialising methods must keep the same field order.
 */
#include "P11/objects/CertificateObject.h"

#include "P11/objects/AttributeTable.h"
#include "core/Util.h"

namespace pkcs11 {

// m_class belongs to the base, so it is assigned in the body; a member initialiser list cannot
// name it.
CertificateObject::CertificateObject() { m_class = CKO_CERTIFICATE; }

const AttributeTable<CertificateObject>& CertificateObject::rules() {
    using Self = CertificateObject;
    using Rule = AttributeRule<Self>;
    // Built on the first call and shared by all certificates. The order of the rules has no
    // bearing on the serialised form.
    static const AttributeTable<Self> table{
        Rule::ulong(CKA_CERTIFICATE_TYPE, &Self::m_certificateType, AfterCreation::ReadOnly),
        Rule::bbool(CKA_TRUSTED, &Self::m_trusted),
        Rule::ulong(CKA_CERTIFICATE_CATEGORY, &Self::m_certificateCategory, AfterCreation::ReadOnly),
        Rule::bytes(CKA_CHECK_VALUE, &Self::m_pCheckValue),
        Rule::date(CKA_START_DATE, &Self::m_pStartDate),
        Rule::date(CKA_END_DATE, &Self::m_pEndDate),
    };
    return table;
}

bool CertificateObject::isEqual(const StorageObject* other) const {
    const auto* certificate = dynamic_cast<const CertificateObject*>(other);
    // The cast result is tested before it is used, so an object of another class compares unequal.
    return StorageObject::isEqual(other) && certificate != nullptr &&
           certificate->m_containerIndex == m_containerIndex && certificate->m_keySpec == m_keySpec;
}

bool CertificateObject::compare(const CK_ATTRIBUTE& attribute) const {
    const std::optional<bool> own = rules().compare(*this, attribute);
    // Tests whether there is an answer, not what it is: a CKA_TRUSTED that differs gives a present
    // false, which must be returned and not passed to the base.
    return own ? *own : StorageObject::compare(attribute);
}

void CertificateObject::setAttribute(const CK_ATTRIBUTE& attribute, bool objCreation) {
    if (!rules().set(*this, attribute, objCreation)) {
        StorageObject::setAttribute(attribute, objCreation);
    }
}

void CertificateObject::getAttribute(CK_ATTRIBUTE& attribute) const {
    if (!rules().get(*this, attribute)) {
        StorageObject::getAttribute(attribute);
    }
}

void CertificateObject::serialize(std::vector<core::u1>& to) const {
    StorageObject::serialize(to);
    core::Util::UInt32Vector(&to, m_certificateType);
    core::Util::UInt32Vector(&to, m_certificateCategory);
    core::Util::BBoolToVector(&to, m_trusted);
    core::Util::ByteArrayToVector(&to, m_pStartDate.get());
    core::Util::ByteArrayToVector(&to, m_pEndDate.get());
    core::Util::ByteArrayToVector(&to, m_pCheckValue.get());
    // Written although deserialize drops it; the field holds its place in the layout, and without
    // it the two fields after it would be read from the wrong position.
    core::Util::UInt64ToVector(&to, m_checkValue);
    core::Util::BBoolToVector(&to, m_containerIndex);
    core::Util::BBoolToVector(&to, m_keySpec);
}

void CertificateObject::deserialize(const std::vector<core::u1>& from, CK_ULONG& position) {
    StorageObject::deserialize(from, position);
    m_certificateType = core::Util::UInt32FromVector(from, &position);
    m_certificateCategory = core::Util::UInt32FromVector(from, &position);
    m_trusted = core::Util::BBoolFromVector(from, &position);
    m_pStartDate = core::Util::ByteArrayFromVector(from, &position);
    m_pEndDate = core::Util::ByteArrayFromVector(from, &position);
    m_pCheckValue = core::Util::ByteArrayFromVector(from, &position);
    // The check value is computed from the certificate, not taken from storage.
    core::Util::UInt64FromVector(from, &position);
    m_containerIndex = core::Util::BBoolFromVector(from, &position);
    m_keySpec = core::Util::BBoolFromVector(from, &position);
}

}  // namespace pkcs11
