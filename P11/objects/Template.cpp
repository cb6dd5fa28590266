/*
 * Keeps a deep copy of an application's attribute array and answers questions about such arrays:
 * which types they name, what class or flag they carry, and whether they suit an operation. The
 * static lookups work on the caller's array and need no instance; they go through firstOfType, so
 * among duplicates the first record decides. checkTemplate picks a rule by mode, and for object
 * creation by the class and certificate type found in the template, then tests the named types
 * with meets. A refusal leaves as a Pkcs11Exception, while the lookups report a missing value
 * through their result.
 */
#include "P11/objects/Template.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "core/Pkcs11Exception.h"

namespace pkcs11 {

namespace {

// Which attribute types a template must name and which it must not.
struct Requirement {
    std::vector<CK_ATTRIBUTE_TYPE> present;
    // A type found in neither list has no influence on the verdict.
    std::vector<CK_ATTRIBUTE_TYPE> absent;
};

// The modulus comes out of the generation, so a template states its size but may not supply its
// value; PublicKeyCreation turns these two around.
const Requirement PublicKeyPairTemplate{{CKA_MODULUS_BITS, CKA_PUBLIC_EXPONENT},
                                        {CKA_LOCAL, CKA_KEY_GEN_MECHANISM, CKA_MODULUS}};
const Requirement PrivateKeyPairTemplate{
    {},
    {CKA_LOCAL, CKA_KEY_GEN_MECHANISM, CKA_ALWAYS_SENSITIVE, CKA_NEVER_EXTRACTABLE, CKA_MODULUS,
     CKA_PUBLIC_EXPONENT, CKA_PRIVATE_EXPONENT, CKA_PRIME_1, CKA_PRIME_2, CKA_EXPONENT_1, CKA_EXPONENT_2,
     CKA_COEFFICIENT}};
const Requirement X509CertificateCreation{{CKA_VALUE}, {}};
const Requirement X509AttributeCertificateCreation{{CKA_OWNER, CKA_VALUE}, {}};
const Requirement PublicKeyCreation{{CKA_KEY_TYPE, CKA_MODULUS, CKA_PUBLIC_EXPONENT},
                                    {CKA_LOCAL, CKA_KEY_GEN_MECHANISM, CKA_MODULUS_BITS}};
// CKA_PUBLIC_EXPONENT stands in neither list, so a template may give it or leave it out.
const Requirement PrivateKeyCreation{
    {CKA_KEY_TYPE, CKA_MODULUS, CKA_PRIVATE_EXPONENT, CKA_PRIME_1, CKA_PRIME_2, CKA_EXPONENT_1,
     CKA_EXPONENT_2, CKA_COEFFICIENT},
    {CKA_LOCAL, CKA_KEY_GEN_MECHANISM, CKA_ALWAYS_SENSITIVE, CKA_NEVER_EXTRACTABLE}};

// The records of an application's array; none when there is no array.
std::pair<const CK_ATTRIBUTE*, const CK_ATTRIBUTE*> recordsOf(const CK_ATTRIBUTE* attributes,
                                                              CK_ULONG attributeCount) {
    // A null array yields an empty range whatever the count, so the lookups find nothing instead
    // of stepping through null.
    if (attributes == nullptr) {
        return {nullptr, nullptr};
    }
    return {attributes, attributes + attributeCount};
}

const CK_ATTRIBUTE* firstOfType(const CK_ATTRIBUTE* attributes, CK_ULONG attributeCount,
                                CK_ATTRIBUTE_TYPE type) {
    const auto [begin, end] = recordsOf(attributes, attributeCount);
    const CK_ATTRIBUTE* found =
        std::find_if(begin, end, [type](const CK_ATTRIBUTE& attribute) { return attribute.type == type; });
    return found == end ? nullptr : found;
}

// The value of the first record of that type, when it holds at least size bytes.
const void* firstValue(const CK_ATTRIBUTE* attributes, CK_ULONG attributeCount, CK_ATTRIBUTE_TYPE type,
                       CK_ULONG size) {
    // Only the first record of the type is examined: if its value is null or too short, a later
    // usable duplicate is not tried.
    const CK_ATTRIBUTE* record = firstOfType(attributes, attributeCount, type);
    if (record == nullptr || record->pValue == nullptr || record->ulValueLen < size) {
        return nullptr;
    }
    return record->pValue;
}

CK_ULONG firstULong(const CK_ATTRIBUTE* attributes, CK_ULONG attributeCount, CK_ATTRIBUTE_TYPE type) {
    const void* stored = firstValue(attributes, attributeCount, type, sizeof(CK_ULONG));
    // Remains the result when no usable value is found; it equals none of the classes or
    // certificate types that objectTemplateConsistent accepts.
    CK_ULONG number = CK_UNAVAILABLE_INFORMATION;
    if (stored != nullptr) {
        // Copied bytewise because the application's pointer need not be aligned for CK_ULONG; the
        // bytes of a longer value beyond that size are ignored.
        std::memcpy(&number, stored, sizeof number);
    }
    return number;
}

bool firstFlag(const CK_ATTRIBUTE* attributes, CK_ULONG attributeCount, CK_ATTRIBUTE_TYPE type) {
    const void* stored = firstValue(attributes, attributeCount, type, 1);
    // Only the lowest bit of the first byte counts: 0x01 and 0x03 read as true, 0x02 as false.
    return stored != nullptr && (*static_cast<const CK_BYTE*>(stored) & 1) != 0;
}

bool meets(const CK_ATTRIBUTE* attributes, CK_ULONG attributeCount, const Requirement& requirement) {
    const auto named = [&](CK_ATTRIBUTE_TYPE type) {
        return Template::isPresent(attributes, attributeCount, type);
    };
    // An empty list of required types is met by any template, so an empty array passes
    // PrivateKeyPairTemplate but fails PublicKeyPairTemplate, which needs two types.
    return std::all_of(requirement.present.begin(), requirement.present.end(), named) &&
           std::none_of(requirement.absent.begin(), requirement.absent.end(), named);
}

bool objectTemplateConsistent(const CK_ATTRIBUTE* attributes, CK_ULONG attributeCount) {
    // A template without a readable CKA_CLASS ends in the default branch and is refused, as is a
    // class with no case here.
    switch (Template::getClass(attributes, attributeCount)) {
        case CKO_DATA:
            return true;
        case CKO_CERTIFICATE:
            switch (Template::getCertificateType(attributes, attributeCount)) {
                case CKC_X_509:
                    return meets(attributes, attributeCount, X509CertificateCreation);
                case CKC_X_509_ATTR_CERT:
                    return meets(attributes, attributeCount, X509AttributeCertificateCreation);
                default:
                    return false;
            }
        case CKO_PUBLIC_KEY:
            return meets(attributes, attributeCount, PublicKeyCreation);
        case CKO_PRIVATE_KEY:
            return meets(attributes, attributeCount, PrivateKeyCreation);
        default:
            return false;
    }
}

bool holdsNumber(CK_ATTRIBUTE_TYPE type) {
    switch (type) {
        case CKA_CLASS:
        case CKA_CERTIFICATE_TYPE:
        case CKA_JAVA_MIDP_SECURITY_DOMAIN:
        case CKA_KEY_TYPE:
        case CKA_MODULUS_BITS:
        case CKA_KEY_GEN_MECHANISM:
            return true;
        default:
            return false;
    }
}

}  // namespace

Template::Template() = default;

Template::Template(const CK_ATTRIBUTE* attributes, CK_ULONG attributeCount) {
    if (attributes == nullptr && attributeCount != 0) {
        throw Pkcs11Exception(CKR_ARGUMENTS_BAD);
    }
    const auto [begin, end] = recordsOf(attributes, attributeCount);
    // The whole array is checked before anything is copied, so a bad last record is refused before
    // any value is allocated.
    for (const CK_ATTRIBUTE* record = begin; record != end; ++record) {
        if (record->pValue == nullptr && record->ulValueLen != 0) {
            throw Pkcs11Exception(CKR_ARGUMENTS_BAD);
        }
    }
    for (const CK_ATTRIBUTE* record = begin; record != end; ++record) {
        CK_ATTRIBUTE copy{record->type, nullptr, record->ulValueLen};
        if (record->ulValueLen != 0) {
            values_.push_back(std::make_unique<CK_BYTE[]>(record->ulValueLen));
            std::memcpy(values_.back().get(), record->pValue, record->ulValueLen);
            // Points into a heap block owned by values_. The block stays put when that vector
            // grows, so the pointer holds for the life of this Template.
            copy.pValue = values_.back().get();
        }
        attributes_.push_back(copy);
    }
}

Template::~Template() = default;

const std::vector<CK_ATTRIBUTE>& Template::getAttributes() const { return attributes_; }

CK_ULONG Template::getClass(const CK_ATTRIBUTE* attributes, CK_ULONG attributeCount) {
    return firstULong(attributes, attributeCount, CKA_CLASS);
}

CK_ULONG Template::getCertificateType(const CK_ATTRIBUTE* attributes, CK_ULONG attributeCount) {
    return firstULong(attributes, attributeCount, CKA_CERTIFICATE_TYPE);
}

bool Template::isToken(const CK_ATTRIBUTE* attributes, CK_ULONG attributeCount) {
    return firstFlag(attributes, attributeCount, CKA_TOKEN);
}

bool Template::isPrivate(const CK_ATTRIBUTE* attributes, CK_ULONG attributeCount) {
    return firstFlag(attributes, attributeCount, CKA_PRIVATE);
}

// A record counts by its type alone, even with a null or empty value, unlike in the lookups that
// read a value.
bool Template::isPresent(const CK_ATTRIBUTE* attributes, CK_ULONG attributeCount, CK_ATTRIBUTE_TYPE type) {
    return firstOfType(attributes, attributeCount, type) != nullptr;
}

void Template::checkTemplate(const CK_ATTRIBUTE* attributes, CK_ULONG attributeCount, CK_ULONG mode) {
    // Starts as a refusal, so a mode other than 0, 1 or 2 throws as well.
    bool consistent = false;
    switch (mode) {
        case 0:
            consistent = objectTemplateConsistent(attributes, attributeCount);
            break;
        case 1:
            consistent = meets(attributes, attributeCount, PublicKeyPairTemplate);
            break;
        case 2:
            consistent = meets(attributes, attributeCount, PrivateKeyPairTemplate);
            break;
        default:
            break;
    }
    if (!consistent) {
        throw Pkcs11Exception(CKR_TEMPLATE_INCONSISTENT);
    }
}

void Template::fixEndianness(CK_ATTRIBUTE& attribute) {
    const CK_ULONG length = attribute.ulValueLen;
    if (!holdsNumber(attribute.type) || attribute.pValue == nullptr ||
        (length != 2 && length != 4 && length != 8)) {
        return;
    }
    auto* bytes = static_cast<CK_BYTE*>(attribute.pValue);
    // The four bytes 00 00 04 00 become 00 04 00 00, and a second call restores them. In an
    // eight-byte value the last four bytes stay where they are.
    std::reverse(bytes, bytes + std::min<CK_ULONG>(length, 4));
}

}  // namespace pkcs11
