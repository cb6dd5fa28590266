/*
 * Adds the X.509 attributes to a certificate object by means of a table that ties attribute types
 * to members. Comparing, setting and getting ask this table first and fall back to
 * CertificateObject for a type it has no rule for. Serialising and dumping run the other way
 * round, base level first, then the members of this level.
 */
#include "P11/objects/X509PubKeyCertObject.h"

#include <array>

#include "P11/objects/AttributeTable.h"
#include "P11/trace/Log.h"
#include "core/Util.h"

namespace pkcs11 {

namespace {

// The byte strings this level adds to the serialised form, in order.
constexpr std::array<std::shared_ptr<core::u1Array> X509PubKeyCertObject::*, 7> certificateByteStrings{
    &X509PubKeyCertObject::m_pSubject,
    &X509PubKeyCertObject::m_pId,
    &X509PubKeyCertObject::m_pIssuer,
    &X509PubKeyCertObject::m_pSerialNumber,
    &X509PubKeyCertObject::m_pUrl,
    &X509PubKeyCertObject::m_pHashOfSubjectPubKey,
    &X509PubKeyCertObject::m_pHashOfIssuerPubKey};

}  // namespace

X509PubKeyCertObject::X509PubKeyCertObject() {
    // These fields are inherited, so they are assigned here, after the base constructor has given
    // them its own values.
    m_certificateType = CKC_X_509;
    m_certificateCategory = 1;
    m_trusted = CK_TRUE;
}

const AttributeTable<X509PubKeyCertObject>& X509PubKeyCertObject::rules() {
    using Self = X509PubKeyCertObject;
    using Rule = AttributeRule<Self>;
    // Built once, on the first call, and shared by all instances; it holds member pointers, not
    // values, so each operation passes the object to work on.
    static const AttributeTable<Self> table{
        Rule::bytes(CKA_SUBJECT, &Self::m_pSubject, AfterCreation::ReadOnly),
        Rule::bytes(CKA_ID, &Self::m_pId),
        Rule::bytes(CKA_ISSUER, &Self::m_pIssuer),
        Rule::bytes(CKA_SERIAL_NUMBER, &Self::m_pSerialNumber),
        Rule::bytes(CKA_VALUE, &Self::m_pValue, AfterCreation::ReadOnly),
        Rule::bytes(CKA_URL, &Self::m_pUrl),
        Rule::bytes(CKA_HASH_OF_SUBJECT_PUBLIC_KEY, &Self::m_pHashOfSubjectPubKey),
        Rule::bytes(CKA_HASH_OF_ISSUER_PUBLIC_KEY, &Self::m_pHashOfIssuerPubKey),
    };
    return table;
}

bool X509PubKeyCertObject::compare(const CK_ATTRIBUTE& attribute) const {
    const std::optional<bool> own = rules().compare(*this, attribute);
    // An empty optional means the table has no rule for the type. A stored false is a final
    // answer, and the base is not asked.
    return own ? *own : CertificateObject::compare(attribute);
}

void X509PubKeyCertObject::setAttribute(const CK_ATTRIBUTE& attribute, bool objCreation) {
    if (!rules().set(*this, attribute, objCreation)) {
        CertificateObject::setAttribute(attribute, objCreation);
    }
}

void X509PubKeyCertObject::getAttribute(CK_ATTRIBUTE& attribute) const {
    if (!rules().get(*this, attribute)) {
        CertificateObject::getAttribute(attribute);
    }
}

void X509PubKeyCertObject::serialize(std::vector<core::u1>& to) const {
    CertificateObject::serialize(to);
    // CKA_VALUE is not among these strings, so m_pValue has to be obtained separately after an
    // object is read back.
    for (const auto member : certificateByteStrings) {
        core::Util::ByteArrayToVector(&to, (this->*member).get());
    }
}

void X509PubKeyCertObject::deserialize(const std::vector<core::u1>& from, CK_ULONG& position) {
    CertificateObject::deserialize(from, position);
    // Each read moves position past one string, so the order must equal that of serialize; both
    // loops share one array to keep it so.
    for (const auto member : certificateByteStrings) {
        this->*member = core::Util::ByteArrayFromVector(from, &position);
    }
}

void X509PubKeyCertObject::dump() const {
    CertificateObject::dump();
    dumpU1Array("CKA_SUBJECT: ", m_pSubject);
    dumpU1Array("CKA_ID: ", m_pId);
    dumpU1Array("CKA_ISSUER: ", m_pIssuer);
    dumpU1Array("CKA_SERIAL_NUMBER: ", m_pSerialNumber);
    dumpU1Array("CKA_VALUE: ", m_pValue);
    dumpU1Array("CKA_URL: ", m_pUrl);
    dumpU1Array("CKA_HASH_OF_SUBJECT_PUBLIC_KEY: ", m_pHashOfSubjectPubKey);
    dumpU1Array("CKA_HASH_OF_ISSUER_PUBLIC_KEY: ", m_pHashOfIssuerPubKey);
    Log::log("MD_SmartCardLogon: %d", m_smartCardLogon ? 1 : 0);
}

}  // namespace pkcs11
