/*
 * Tests pkcs11::Template in three parts: the copy it makes of an application's attribute array,
 * its check of which attributes may appear together, and its static lookups on a raw array.
 * Refusals by the constructor and by checkTemplate are turned into return codes by rvOf, while the
 * lookups report a missing or unusable value through their result. The consistency check is driven
 * by the table in checkCases. As the tests are defined in the header, one program can include it
 * from only one source file.
 */
#pragma once

// The deep copy of an application's template, its lookups and key-pair template tests. Built
// into both the plain and the AddressSanitizer test programs.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "AttributeHelpers.h"
#include "P11/objects/Template.h"

namespace p11test {

// An application's array, with values it owns.
struct AppTemplate {
    std::vector<Value> values;

    // Walks the values by reference, so a record is made from the stored value and not from a loop
    // copy that is gone after each step. The order of the values is kept, which matters where a
    // type occurs twice.
    std::vector<CK_ATTRIBUTE> attributes() const {
        std::vector<CK_ATTRIBUTE> records;
        for (const Value& entry : values) {
            records.push_back(entry.attribute());
        }
        return records;
    }
};

// One byte of 1, whatever the attribute's real size, for rows where it matters only that the
// attribute is there.
inline Value present(CK_ATTRIBUTE_TYPE type) { return of(type, {1}); }

TEST(Template, KeepsItsOwnCopyAfterTheApplicationReusesItsBuffers) {
    pkcs11::X509PubKeyCertObject certificate;
    certificate.m_pLabel = arrayOf(textBytes("signing"));
    certificate.m_pId = arrayOf({0x10, 0x20});

    // Declared outside the block so that the copy outlives the application's buffers and its
    // array.
    std::unique_ptr<pkcs11::Template> copy;
    {
        auto label = std::make_unique<Bytes>(textBytes("signing"));
        auto id = std::make_unique<Bytes>(Bytes{0x10, 0x20});
        auto certificateClass = std::make_unique<Bytes>(ulongBytes(CKO_CERTIFICATE));
        std::vector<CK_ATTRIBUTE> records{{CKA_LABEL, label->data(), label->size()},
                                          {CKA_ID, id->data(), id->size()},
                                          {CKA_CLASS, certificateClass->data(), certificateClass->size()}};
        copy = std::make_unique<pkcs11::Template>(records.data(), records.size());
        // Overwrites the values while they are still allocated; the end of the block then frees
        // them. A copy that kept the application's pointers would read 0xEE or freed memory, which
        // AddressSanitizer reports.
        for (Bytes* buffer : {label.get(), id.get(), certificateClass.get()}) {
            std::fill(buffer->begin(), buffer->end(), 0xEE);
        }
        // Spoils the array as well, so a copy that kept a pointer to the records would show the
        // wrong types.
        std::fill(records.begin(), records.end(), CK_ATTRIBUTE{CKA_VENDOR_DEFINED, nullptr, 0});
    }

    const std::vector<CK_ATTRIBUTE>& records = copy->getAttributes();
    // Must end the test on failure, since three records are indexed next.
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].type, CKA_LABEL);
    EXPECT_EQ(records[1].type, CKA_ID);
    EXPECT_EQ(records[2].type, CKA_CLASS);
    for (const CK_ATTRIBUTE& record : records) {
        // The certificate holds the same label, ID and class, so a match proves that the copied
        // bytes are the original ones.
        EXPECT_TRUE(certificate.compare(record)) << record.type;
    }
}

TEST(Template, ZeroLengthRecordHasNoValueAndMatchesAnAbsentByteString) {
    Bytes unused{1, 2, 3};
    // The pointer is valid but the length is 0. The copy must drop the pointer, so that nobody
    // takes it for a value.
    const CK_ATTRIBUTE empty{CKA_URL, unused.data(), 0};
    const pkcs11::Template copy(&empty, 1);

    ASSERT_EQ(copy.getAttributes().size(), 1u);
    const CK_ATTRIBUTE& record = copy.getAttributes()[0];
    EXPECT_EQ(record.pValue, nullptr);
    EXPECT_EQ(record.ulValueLen, 0u);
    // A new certificate has no URL, and an empty search value has to match that.
    EXPECT_TRUE(pkcs11::X509PubKeyCertObject().compare(record));
}

TEST(Template, RefusesALengthWithoutAValue) {
    Bytes label = textBytes("label");
    // The faulty record comes second, so the refusal happens after a good one has been taken in.
    const std::vector<CK_ATTRIBUTE> records{{CKA_LABEL, label.data(), label.size()}, {CKA_ID, nullptr, 4}};
    EXPECT_EQ(rvOf([&] { pkcs11::Template(records.data(), records.size()); }), CKR_ARGUMENTS_BAD);
    // A null array is refused when the count claims records, but accepted as an empty template
    // when the count is 0.
    EXPECT_EQ(rvOf([&] { pkcs11::Template(nullptr, 2); }), CKR_ARGUMENTS_BAD);
    EXPECT_TRUE(pkcs11::Template(nullptr, 0).getAttributes().empty());
}

// One template for checkTemplate. In the rows, mode 1 goes with the public half of a key pair,
// mode 2 with the private half and mode 0 with a single object to create; mode 3 is refused.
struct CheckCase {
    std::string name;
    CK_ULONG mode;
    AppTemplate given;
    // False stands for one particular code, CKR_TEMPLATE_INCONSISTENT; a refusal with another code
    // fails the row.
    bool passes;
};

inline void PrintTo(const CheckCase& entry, std::ostream* out) { *out << entry.name; }

inline std::vector<CheckCase> checkCases() {
    const Value rsa = of(CKA_KEY_TYPE, ulongBytes(CKK_RSA));
    const Value publicKey = of(CKA_CLASS, ulongBytes(CKO_PUBLIC_KEY));
    const Value privateKey = of(CKA_CLASS, ulongBytes(CKO_PRIVATE_KEY));
    const Value certificate = of(CKA_CLASS, ulongBytes(CKO_CERTIFICATE));
    const Value x509 = of(CKA_CERTIFICATE_TYPE, ulongBytes(CKC_X_509));
    const Value attributeCertificate = of(CKA_CERTIFICATE_TYPE, ulongBytes(CKC_X_509_ATTR_CERT));
    // The seven RSA components that the accepted private key row carries, in an order that
    // PrivateKeyWithoutKeyType relies on by index.
    const std::vector<Value> privateParts{
        present(CKA_MODULUS),    present(CKA_PRIVATE_EXPONENT), present(CKA_PRIME_1),    present(CKA_PRIME_2),
        present(CKA_EXPONENT_1), present(CKA_EXPONENT_2),       present(CKA_COEFFICIENT)};
    std::vector<Value> fullPrivateKey{privateKey, rsa};
    fullPrivateKey.insert(fullPrivateKey.end(), privateParts.begin(), privateParts.end());
    // Differs from the accepted private key by one attribute, so that CKA_LOCAL alone must cause
    // the refusal.
    std::vector<Value> privateKeyMarkedLocal = fullPrivateKey;
    privateKeyMarkedLocal.push_back(present(CKA_LOCAL));
    // Refused rows mostly sit beside an accepted one and differ by a single attribute. A public
    // half needs the modulus size and the exponent and may not bring a modulus; a private half may
    // be empty but may not bring a public exponent or a prime. When creating, the class decides
    // what is needed: a certificate also needs its type and value, an attribute certificate its
    // owner too, and a public key may not state its modulus size. A data object passes with its
    // class alone, while a secret key or a template without a class is refused.
    return {
        {"PublicPair",
         1,
         {{present(CKA_MODULUS_BITS), present(CKA_PUBLIC_EXPONENT), present(CKA_TOKEN)}},
         true},
        {"PublicPairWithModulus",
         1,
         {{present(CKA_MODULUS_BITS), present(CKA_PUBLIC_EXPONENT), present(CKA_TOKEN),
           present(CKA_MODULUS)}},
         false},
        {"PublicPairWithoutExponent", 1, {{present(CKA_MODULUS_BITS), present(CKA_TOKEN)}}, false},
        {"PublicPairMarkedLocal",
         1,
         {{present(CKA_MODULUS_BITS), present(CKA_PUBLIC_EXPONENT), present(CKA_LOCAL)}},
         false},
        {"PrivatePair", 2, {{present(CKA_SIGN), present(CKA_SENSITIVE)}}, true},
        {"PrivatePairWithExponent",
         2,
         {{present(CKA_SIGN), present(CKA_SENSITIVE), present(CKA_PUBLIC_EXPONENT)}},
         false},
        {"PrivatePairWithPrime", 2, {{present(CKA_SIGN), present(CKA_PRIME_2)}}, false},
        {"EmptyPrivatePair", 2, {}, true},
        {"X509Certificate", 0, {{certificate, x509, present(CKA_VALUE)}}, true},
        {"X509CertificateWithoutValue", 0, {{certificate, x509}}, false},
        {"AttributeCertificate",
         0,
         {{certificate, attributeCertificate, present(CKA_OWNER), present(CKA_VALUE)}},
         true},
        {"AttributeCertificateWithoutOwner",
         0,
         {{certificate, attributeCertificate, present(CKA_VALUE)}},
         false},
        {"CertificateWithoutType", 0, {{certificate, present(CKA_VALUE)}}, false},
        {"Data", 0, {{of(CKA_CLASS, ulongBytes(CKO_DATA))}}, true},
        {"ClassFour", 0, {{of(CKA_CLASS, ulongBytes(CKO_SECRET_KEY))}}, false},
        {"NoClass", 0, {{present(CKA_TOKEN), present(CKA_VALUE)}}, false},
        {"PublicKey", 0, {{publicKey, rsa, present(CKA_MODULUS), present(CKA_PUBLIC_EXPONENT)}}, true},
        {"PublicKeyWithModulusBits",
         0,
         {{publicKey, rsa, present(CKA_MODULUS), present(CKA_PUBLIC_EXPONENT), present(CKA_MODULUS_BITS)}},
         false},
        {"PrivateKey", 0, {fullPrivateKey}, true},
        {"PrivateKeyWithoutKeyType",
         0,
         {{privateKey, privateParts[0], privateParts[1], privateParts[2], privateParts[3], privateParts[4],
           privateParts[5], privateParts[6]}},
         false},
        {"PrivateKeyMarkedLocal", 0, {privateKeyMarkedLocal}, false},
        {"ModeThree", 3, {{present(CKA_MODULUS_BITS), present(CKA_PUBLIC_EXPONENT)}}, false},
    };
}

class CheckTemplate : public ::testing::TestWithParam<CheckCase> {};

TEST_P(CheckTemplate, PassesOrRefusesAsInconsistent) {
    const CheckCase& entry = GetParam();
    const std::vector<CK_ATTRIBUTE> records = entry.given.attributes();
    // An empty template is enough, because the check judges the records passed to it and not those
    // the object holds.
    const pkcs11::Template checker;
    // The lambda returns nothing, so a refusal can only arrive as an exception, which rvOf turns
    // into its code.
    EXPECT_EQ(rvOf([&] { checker.checkTemplate(records.data(), records.size(), entry.mode); }),
              entry.passes ? CKR_OK : CKR_TEMPLATE_INCONSISTENT);
}

INSTANTIATE_TEST_SUITE_P(KeyPairAndCreation, CheckTemplate, ::testing::ValuesIn(checkCases()),
                         [](const ::testing::TestParamInfo<CheckCase>& info) { return info.param.name; });

TEST(TemplateLookups, ClassNeedsAWholeValue) {
    const std::vector<CK_ATTRIBUTE> none = AppTemplate{{present(CKA_TOKEN)}}.attributes();
    // CK_ULONG has eight bytes here, so a four-byte class is incomplete even though its bytes
    // spell a valid number.
    const AppTemplate fourBytes{{of(CKA_CLASS, {CKO_CERTIFICATE, 0, 0, 0})}};
    const AppTemplate noBytes{{nullValue(CKA_CLASS, 8)}};
    // Two classes that disagree: the first one found wins, so the result is CKO_PRIVATE_KEY.
    const AppTemplate twice{
        {of(CKA_CLASS, ulongBytes(CKO_PRIVATE_KEY)), of(CKA_CLASS, ulongBytes(CKO_DATA))}};
    const AppTemplate certificate{{of(CKA_CERTIFICATE_TYPE, ulongBytes(CKC_X_509_ATTR_CERT))}};

    // CKO_DATA is 0, so zero could not mean "no class"; the lookup answers with
    // CK_UNAVAILABLE_INFORMATION instead.
    EXPECT_EQ(pkcs11::Template::getClass(none.data(), none.size()), CK_UNAVAILABLE_INFORMATION);
    for (const AppTemplate* unusable : {&fourBytes, &noBytes}) {
        const std::vector<CK_ATTRIBUTE> records = unusable->attributes();
        EXPECT_EQ(pkcs11::Template::getClass(records.data(), records.size()), CK_UNAVAILABLE_INFORMATION);
    }
    const std::vector<CK_ATTRIBUTE> first = twice.attributes();
    EXPECT_EQ(pkcs11::Template::getClass(first.data(), first.size()), CKO_PRIVATE_KEY);
    const std::vector<CK_ATTRIBUTE> typed = certificate.attributes();
    EXPECT_EQ(pkcs11::Template::getCertificateType(typed.data(), typed.size()), CKC_X_509_ATTR_CERT);
    EXPECT_EQ(pkcs11::Template::getCertificateType(none.data(), none.size()), CK_UNAVAILABLE_INFORMATION);
    // A null array counts as having no class, even when the count says 3.
    EXPECT_EQ(pkcs11::Template::getClass(nullptr, 3), CK_UNAVAILABLE_INFORMATION);
}

TEST(TemplateLookups, TokenAndPrivateReadTheLowestBitOfAPresentByte) {
    struct Case {
        Value given;
        bool set;
    };
    // Only bit 0 counts: 2 is binary 10 and reads as false, 3 is binary 11 and reads as true. An
    // empty value or a null pointer reads as false.
    for (const Case& entry : {Case{of(CKA_TOKEN, {}), false}, Case{nullValue(CKA_TOKEN, 1), false},
                              Case{of(CKA_TOKEN, {1}), true}, Case{of(CKA_TOKEN, {2}), false},
                              Case{of(CKA_PRIVATE, {3}), true}, Case{of(CKA_PRIVATE, {0}), false}}) {
        SCOPED_TRACE(entry.given.type);
        const CK_ATTRIBUTE record = entry.given.attribute();
        // The two lookups are separate functions, so the type of the record selects the one to
        // ask.
        const bool found = entry.given.type == CKA_TOKEN ? pkcs11::Template::isToken(&record, 1)
                                                         : pkcs11::Template::isPrivate(&record, 1);
        EXPECT_EQ(found, entry.set);
    }
    EXPECT_FALSE(pkcs11::Template::isPresent(nullptr, 0, CKA_CLASS));
}

TEST(TemplateLookups, FixEndiannessTouchesOnlyTheValue) {
    struct Case {
        CK_ATTRIBUTE_TYPE type;
        Bytes given;
        Bytes fixed;
    };
    // For the numeric types, two bytes are swapped and four are reversed; of eight, the first four
    // are reversed and the rest stay. Lengths of 1 and 3 remain as they are, and so does a label
    // of four bytes, because its type is not numeric.
    const std::vector<Case> cases{
        {CKA_CLASS, {0x01, 0x02}, {0x02, 0x01}},
        {CKA_KEY_TYPE, {0x01, 0x02, 0x03, 0x04}, {0x04, 0x03, 0x02, 0x01}},
        {CKA_MODULUS_BITS, {1, 2, 3, 4, 5, 6, 7, 8}, {4, 3, 2, 1, 5, 6, 7, 8}},
        {CKA_JAVA_MIDP_SECURITY_DOMAIN, {1, 2}, {2, 1}},
        {CKA_KEY_GEN_MECHANISM, {1, 2, 3}, {1, 2, 3}},
        {CKA_CERTIFICATE_TYPE, {1}, {1}},
        {CKA_LABEL, {1, 2, 3, 4}, {1, 2, 3, 4}},
    };
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.type);
        // The value sits in front of bytes that must stay as they are.
        const Bytes guard{0x5A, 0x5A, 0x5A, 0x5A};
        Bytes buffer = entry.given;
        buffer.insert(buffer.end(), guard.begin(), guard.end());
        // The length leaves out the four guard bytes, so a swap that runs past the value changes
        // 0x5A bytes and fails the comparison.
        CK_ATTRIBUTE attribute{entry.type, buffer.data(), entry.given.size()};
        pkcs11::Template::fixEndianness(attribute);
        Bytes expected = entry.fixed;
        expected.insert(expected.end(), guard.begin(), guard.end());
        EXPECT_EQ(buffer, expected);
    }
    // A null pointer with a length of 4 has to be skipped, not followed.
    CK_ATTRIBUTE noBytes{CKA_CLASS, nullptr, 4};
    EXPECT_NO_THROW(pkcs11::Template::fixEndianness(noBytes));
}

}  // namespace p11test
