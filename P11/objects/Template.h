#pragma once

#include <p11-kit/pkcs11.h>

#include <memory>
#include <vector>

namespace pkcs11 {

// The module's own deep copy of an application's attribute array, which the application may
// reuse once its call returns; also the lookups and consistency tests that key-pair generation
// applies to an application's templates.
class Template {
public:
    Template();
    // Copies every record and its value; a zero-length record gets no value. Refuses with
    // CKR_ARGUMENTS_BAD a length with no value behind it.
    Template(const CK_ATTRIBUTE* attributes, CK_ULONG attributeCount);
    Template(const Template&) = delete;
    Template& operator=(const Template&) = delete;
    virtual ~Template();

    const std::vector<CK_ATTRIBUTE>& getAttributes() const;

    // The lookups work on the array they are given. A record whose value is too short for its
    // kind counts as absent.
    static CK_ULONG getClass(const CK_ATTRIBUTE* attributes, CK_ULONG attributeCount);
    static CK_ULONG getCertificateType(const CK_ATTRIBUTE* attributes, CK_ULONG attributeCount);
    static bool isToken(const CK_ATTRIBUTE* attributes, CK_ULONG attributeCount);
    static bool isPrivate(const CK_ATTRIBUTE* attributes, CK_ULONG attributeCount);
    static bool isPresent(const CK_ATTRIBUTE* attributes, CK_ULONG attributeCount, CK_ATTRIBUTE_TYPE type);

    // Mode 1: the public-key template of a key-pair generation; mode 2: its private-key
    // template; mode 0: a template for object creation. Refuses with CKR_TEMPLATE_INCONSISTENT.
    static void checkTemplate(const CK_ATTRIBUTE* attributes, CK_ULONG attributeCount, CK_ULONG mode);

    // Reverses in place the first (up to four) bytes of a 2, 4 or 8-byte numeric value.
    static void fixEndianness(CK_ATTRIBUTE& attribute);

private:
    std::vector<CK_ATTRIBUTE> attributes_;
    std::vector<std::unique_ptr<CK_BYTE[]>> values_;
};

}  // namespace pkcs11
