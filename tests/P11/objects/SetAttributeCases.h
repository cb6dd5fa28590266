/*
 * Runs a table of single attribute writes against freshly made objects and checks both the return
 * code and what the attribute reads afterwards. setCases builds the table from rules shared by the
 * classes in everyClass and from rules of particular classes; the parameterised test plays each
 * row. Separate tests cover sequences of writes and the storage of the allowed mechanisms. The
 * tests are defined in the header itself, so one program can include it from only one source file,
 * or the linker finds them twice.
 */
#pragma once

// Setting attributes from application values: the read-only and zero-length rules of every
// class level, and values that must be refused before they are read. Built into both the plain
// and the AddressSanitizer test programs.

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "AttributeHelpers.h"

namespace p11test {

// One write and its outcome. With neither reads nor checked given, the row demands that the
// attribute set is the same before and after, which fits refused writes as well as accepted ones
// that are ignored.
struct SetCase {
    std::string name;
    // Builds a new object for the row, so that no row sees what another wrote.
    Factory make;
    Value value;
    // Passed on to setValue: true while the object is being created, false for a later change. The
    // same value can be accepted in one phase and be read-only in the other.
    bool objCreation;
    CK_RV expected;
    // Written before the case, at creation, so that "unchanged" has something to keep.
    std::optional<Value> earlier = std::nullopt;
    // What the checked attribute reads after a successful set; none: it keeps its earlier value.
    std::optional<Bytes> reads = std::nullopt;
    // The attribute to read back, when not the one set.
    std::optional<CK_ATTRIBUTE_TYPE> checked = std::nullopt;
};

// Found by gtest through the argument's namespace; failures then show the row's name instead of a
// dump of the struct's bytes.
inline void PrintTo(const SetCase& entry, std::ostream* out) { *out << entry.name; }

// Rows are aggregates filled by position, so a new field belongs at the end of SetCase with a
// default, or the values in the existing rows shift.
inline std::vector<SetCase> setCases() {
    constexpr bool Creation = true;
    constexpr bool After = false;
    const Bytes date{'2', '0', '2', '4', '0', '1', '3', '1'};
    std::vector<SetCase> cases;
    // Repeats the shared rules for each class. A flag must be one byte holding 0 or 1, so 2 and an
    // eight-byte 1 are both refused; an empty private flag is accepted without effect; another
    // class given at creation is accepted but not stored. A label with a length of 8 and a null
    // pointer must be refused in both phases, before its bytes are read.
    for (const auto& [name, factory] : everyClass()) {
        const std::vector<SetCase> common{
            {"TokenByteTwo", factory, of(CKA_TOKEN, {2}), Creation, CKR_ATTRIBUTE_VALUE_INVALID},
            {"TokenEightBytes", factory, of(CKA_TOKEN, ulongBytes(1)), Creation, CKR_ATTRIBUTE_VALUE_INVALID},
            {"TokenAfterCreation", factory, of(CKA_TOKEN, {1}), After, CKR_ATTRIBUTE_READ_ONLY},
            {"PrivateEmptyAfterCreation", factory, of(CKA_PRIVATE, {}), After, CKR_OK},
            {"ClassAtCreationKeepsClass", factory, of(CKA_CLASS, ulongBytes(CKO_SECRET_KEY)), Creation,
             CKR_OK},
            {"LabelWithoutValueAtCreation", factory, nullValue(CKA_LABEL, 8), Creation,
             CKR_ATTRIBUTE_VALUE_INVALID},
            {"LabelWithoutValueAfterCreation", factory, nullValue(CKA_LABEL, 8), After,
             CKR_ATTRIBUTE_VALUE_INVALID},
            {"LabelAfterCreation", factory, of(CKA_LABEL, textBytes("new")), After, CKR_OK, std::nullopt,
             textBytes("new")},
        };
        // Taken by value because the list is const and the name gets its class prefix here.
        // Without the prefix the shared names would repeat, and gtest requires unique ones.
        for (SetCase entry : common) {
            entry.name = name + "_" + entry.name;
            cases.push_back(entry);
        }
    }
    const Factory x509 = make<pkcs11::X509PubKeyCertObject>();
    const Factory data = make<pkcs11::DataObject>();
    const Factory key = make<pkcs11::KeyObject>();
    const Factory privateKey = make<pkcs11::PrivateKeyObject>();
    const Factory rsaPrivate = make<pkcs11::RSAPrivateKeyObject>();
    const Factory publicKey = make<pkcs11::Pkcs11ObjectKeyPublic>();
    const Factory rsaPublic = make<pkcs11::Pkcs11ObjectKeyPublicRSA>();
    // Empty input has no single meaning. It is ignored for a data object's value and an RSA public
    // modulus, stored as present and empty for a certificate's ID, refused as invalid for trusted
    // and verify, and refused as read-only for a certificate's value. After creation an RSA key's
    // sign or verify flag may go from 1 to 0 but not back. The return code also depends on the
    // phase: trusted on an RSA public key is an invalid type at creation and read-only afterwards.
    // ModulusSetsBits writes 256 bytes and reads another attribute, 256 * 8 = 2048 bits.
    const std::vector<SetCase> specific{
        {"PrivateKey_SignWithoutValueAtCreation", privateKey, nullValue(CKA_SIGN, 1), Creation,
         CKR_ATTRIBUTE_VALUE_INVALID},
        {"RsaPrivate_SignWithoutValueAfterCreation", rsaPrivate, nullValue(CKA_SIGN, 1), After,
         CKR_ATTRIBUTE_VALUE_INVALID},
        {"PublicKey_VerifyWithoutValueAfterCreation", publicKey, nullValue(CKA_VERIFY, 1), After,
         CKR_ATTRIBUTE_VALUE_INVALID},
        {"RsaPublic_VerifyWithoutValueAtCreation", rsaPublic, nullValue(CKA_VERIFY, 1), Creation,
         CKR_ATTRIBUTE_VALUE_INVALID},
        {"RsaPublic_VerifyWithoutValueAfterCreation", rsaPublic, nullValue(CKA_VERIFY, 1), After,
         CKR_ATTRIBUTE_VALUE_INVALID},

        {"Certificate_ValueAfterCreation", x509, of(CKA_VALUE, {0x30, 0x03}), After, CKR_ATTRIBUTE_READ_ONLY,
         of(CKA_VALUE, {0x30, 0x00})},
        {"Certificate_EmptyValueAfterCreation", x509, of(CKA_VALUE, {}), After, CKR_ATTRIBUTE_READ_ONLY,
         of(CKA_VALUE, {0x30, 0x00})},
        {"Certificate_SubjectAfterCreation", x509, of(CKA_SUBJECT, {0x30}), After, CKR_ATTRIBUTE_READ_ONLY},
        {"Certificate_TypeAfterCreation", x509, of(CKA_CERTIFICATE_TYPE, ulongBytes(CKC_X_509)), After,
         CKR_ATTRIBUTE_READ_ONLY},
        {"Certificate_CategoryAfterCreation", x509, of(CKA_CERTIFICATE_CATEGORY, ulongBytes(2)), After,
         CKR_ATTRIBUTE_READ_ONLY},
        {"Certificate_SixByteStartDate", x509, of(CKA_START_DATE, {'2', '0', '2', '4', '0', '1'}), After,
         CKR_ATTRIBUTE_VALUE_INVALID, of(CKA_START_DATE, date)},
        {"Certificate_StartDateWithoutValue", x509, nullValue(CKA_START_DATE, 8), After,
         CKR_ATTRIBUTE_VALUE_INVALID, of(CKA_START_DATE, date)},
        {"Certificate_EmptyTrusted", x509, of(CKA_TRUSTED, {}), After, CKR_ATTRIBUTE_VALUE_INVALID},
        {"Certificate_EightByteStartDate", x509, of(CKA_START_DATE, date), After, CKR_OK, std::nullopt, date},
        {"Certificate_IdAfterCreation", x509, of(CKA_ID, {1, 2, 3}), After, CKR_OK, std::nullopt,
         Bytes{1, 2, 3}},
        {"Certificate_EmptyIdIsPresentAndEmpty", x509, of(CKA_ID, {}), After, CKR_OK, of(CKA_ID, {1}),
         Bytes{}},

        {"Data_EmptyValueIgnored", data, of(CKA_VALUE, {}), After, CKR_OK, of(CKA_VALUE, textBytes("abc"))},
        {"Data_ValueAfterCreation", data, of(CKA_VALUE, textBytes("xyz")), After, CKR_OK,
         of(CKA_VALUE, textBytes("abc")), textBytes("xyz")},

        {"Key_AllowedMechanismsWithoutValue", key, nullValue(CKA_ALLOWED_MECHANISMS, 16), After,
         CKR_ATTRIBUTE_VALUE_INVALID},
        {"Key_KeyTypeAfterCreation", key, of(CKA_KEY_TYPE, ulongBytes(CKK_DSA)), After,
         CKR_ATTRIBUTE_READ_ONLY},
        {"Key_DeriveAfterCreation", key, of(CKA_DERIVE, {1}), After, CKR_OK, std::nullopt, Bytes{1}},

        {"RsaPrivate_ClearSign", rsaPrivate, of(CKA_SIGN, {0}), After, CKR_OK, std::nullopt, Bytes{0}},
        {"RsaPrivate_RaiseSign", rsaPrivate, of(CKA_SIGN, {1}), After, CKR_ATTRIBUTE_READ_ONLY},
        {"RsaPrivate_ClearSensitive", rsaPrivate, of(CKA_SENSITIVE, {0}), After, CKR_ATTRIBUTE_READ_ONLY},
        {"RsaPrivate_RaiseExtractable", rsaPrivate, of(CKA_EXTRACTABLE, {1}), After, CKR_ATTRIBUTE_READ_ONLY},
        {"RsaPrivate_ClearAlwaysSensitive", rsaPrivate, of(CKA_ALWAYS_SENSITIVE, {0}), After,
         CKR_ATTRIBUTE_READ_ONLY},
        {"RsaPrivate_ModulusAfterCreation", rsaPrivate, of(CKA_MODULUS, {1}), After, CKR_ATTRIBUTE_READ_ONLY},
        {"RsaPrivate_PrimeWithoutValue", rsaPrivate, nullValue(CKA_PRIME_1, 4), Creation,
         CKR_ATTRIBUTE_VALUE_INVALID},
        {"RsaPrivate_SubjectWithoutValue", rsaPrivate, nullValue(CKA_SUBJECT, 3), Creation,
         CKR_ATTRIBUTE_VALUE_INVALID},
        {"RsaPrivate_EmptyUnknownTypeIgnored", rsaPrivate, of(0xCE534364, {}), After, CKR_OK},
        {"RsaPrivate_UnknownType", rsaPrivate, of(0xCE534364, {1}), Creation, CKR_ATTRIBUTE_TYPE_INVALID},

        {"RsaPublic_ModulusSetsBits", rsaPublic, of(CKA_MODULUS, repeated(0xC1, 256)), Creation, CKR_OK,
         std::nullopt, ulongBytes(2048), CKA_MODULUS_BITS},
        {"RsaPublic_ModulusBitsAfterCreation", rsaPublic, of(CKA_MODULUS_BITS, ulongBytes(1024)), After,
         CKR_ATTRIBUTE_READ_ONLY},
        {"RsaPublic_ModulusBitsWithoutValue", rsaPublic, nullValue(CKA_MODULUS_BITS, 8), Creation,
         CKR_ATTRIBUTE_VALUE_INVALID},
        {"RsaPublic_RaiseTrusted", rsaPublic, of(CKA_TRUSTED, {1}), After, CKR_ATTRIBUTE_READ_ONLY},
        {"RsaPublic_TrustedAtCreation", rsaPublic, of(CKA_TRUSTED, {1}), Creation,
         CKR_ATTRIBUTE_TYPE_INVALID},
        {"RsaPublic_RaiseVerify", rsaPublic, of(CKA_VERIFY, {1}), After, CKR_ATTRIBUTE_READ_ONLY},
        {"RsaPublic_ClearVerify", rsaPublic, of(CKA_VERIFY, {0}), After, CKR_OK, std::nullopt, Bytes{0}},
        {"RsaPublic_EmptyModulusIgnored", rsaPublic, of(CKA_MODULUS, {}), After, CKR_OK,
         of(CKA_MODULUS, repeated(0xC1, 128))},
        {"PublicKey_EmptyVerifyRefused", publicKey, of(CKA_VERIFY, {}), After, CKR_ATTRIBUTE_VALUE_INVALID},
    };
    cases.insert(cases.end(), specific.begin(), specific.end());
    return cases;
}

class SetAttributeRules : public ::testing::TestWithParam<SetCase> {};

TEST_P(SetAttributeRules, GivesItsResultAndKeepsTheEarlierValueOnFailure) {
    const SetCase& entry = GetParam();
    const std::unique_ptr<pkcs11::StorageObject> object = entry.make();
    // Gives the label rows something to lose: a refused label must leave this text in place.
    object->m_pLabel = arrayOf(textBytes("earlier label"));
    // Written as if at creation, because several of these attributes, such as a certificate's
    // value, are read-only later. A failure here ends the test, since the comparison below would
    // prove nothing.
    if (entry.earlier) {
        ASSERT_EQ(setValue(*object, *entry.earlier, true), CKR_OK);
    }
    // Falls back to the type being set; ModulusSetsBits is the row that looks elsewhere.
    const CK_ATTRIBUTE_TYPE checked = entry.checked.value_or(entry.value.type);
    // Must be read before the write under test, as it is the reference for "unchanged".
    const Read before = readAttribute(*object, checked);

    EXPECT_EQ(setValue(*object, entry.value, entry.objCreation), entry.expected);

    const Read after = readAttribute(*object, checked);
    if (entry.reads) {
        EXPECT_EQ(after.rv, CKR_OK);
        EXPECT_EQ(after.bytes, *entry.reads);
    } else {
        // Compares the whole read result and not just the bytes, so an attribute that could not be
        // read before must fail in the same way now.
        EXPECT_EQ(after, before);
    }
}

// The prefix makes this suite Objects/SetAttributeRules, which keeps it apart from the plain tests
// below that use the bare name. Row names become part of test names, so they are limited to
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Objects, SetAttributeRules, ::testing::ValuesIn(setCases()),
                         [](const ::testing::TestParamInfo<SetCase>& info) { return info.param.name; });

TEST(SetAttributeRules, RsaPrivateKeyCreatedExtractableLosesItsAlwaysFlagsAndShowsItsPrime) {
    pkcs11::RSAPrivateKeyObject key;
    const Bytes prime = repeated(0x7B, 64);

    // Both flags can be moved this way only during creation; the table's ClearSensitive and
    // RaiseExtractable rows show the same writes refused later.
    ASSERT_EQ(setValue(key, of(CKA_SENSITIVE, {0}), true), CKR_OK);
    ASSERT_EQ(setValue(key, of(CKA_EXTRACTABLE, {1}), true), CKR_OK);
    ASSERT_EQ(setValue(key, of(CKA_PRIME_1, prime), true), CKR_OK);

    // Nobody writes these two flags here: they turn false as a result of the sensitive and
    // extractable writes above.
    EXPECT_EQ(readAttribute(key, CKA_ALWAYS_SENSITIVE).bytes, Bytes{0});
    EXPECT_EQ(readAttribute(key, CKA_NEVER_EXTRACTABLE).bytes, Bytes{0});
    const Read read = readAttribute(key, CKA_PRIME_1);
    EXPECT_EQ(read.rv, CKR_OK);
    // The prime is readable because the key is now extractable and not sensitive.
    EXPECT_EQ(read.bytes, prime);
}

// Writes are not a transaction: the refused value does not undo the ID stored by the call before
// it.
TEST(SetAttributeRules, AttributesBeforeAFailingOneKeepTheirNewValues) {
    pkcs11::X509PubKeyCertObject certificate;
    ASSERT_EQ(setValue(certificate, of(CKA_ID, {9}), false), CKR_OK);
    ASSERT_EQ(setValue(certificate, of(CKA_VALUE, {1}), false), CKR_ATTRIBUTE_READ_ONLY);
    EXPECT_EQ(readAttribute(certificate, CKA_ID).bytes, Bytes{9});
}

// The store holds whole 32-bit units and the bytes exactly as given.
TEST(AllowedMechanisms, ReadBackAsGivenInWholeUnits) {
    // Four units of four bytes. The last unit has four different bytes, so a change of byte order
    // would show.
    const Bytes sixteen{0x01, 0x00, 0x00, 0x00, 0x40, 0x00, 0x00, 0x00,
                        0x46, 0x00, 0x00, 0x00, 0xFF, 0xEE, 0xDD, 0xCC};
    // 18 bytes hold 18 / 4 = 4 whole units, so the two bytes added here are dropped and 16 are
    // kept, yet the call still succeeds.
    Bytes eighteen = sixteen;
    eighteen.insert(eighteen.end(), {0xAB, 0xCD});
    struct Case {
        Bytes given;
        Bytes kept;
    };
    for (const Case& entry : {Case{sixteen, sixteen}, Case{eighteen, sixteen}}) {
        SCOPED_TRACE(entry.given.size());
        pkcs11::KeyObject key;
        ASSERT_EQ(setValue(key, of(CKA_ALLOWED_MECHANISMS, entry.given), false), CKR_OK);

        // A null pointer asks for the length alone, the usual PKCS#11 way to size a buffer, and it
        // must report the kept length rather than the given one.
        CK_ATTRIBUTE query{CKA_ALLOWED_MECHANISMS, nullptr, 0};
        key.getAttribute(query);
        EXPECT_EQ(query.ulValueLen, entry.kept.size());
        const Read read = readAttribute(key, CKA_ALLOWED_MECHANISMS);
        EXPECT_EQ(read.bytes, entry.kept);
        // Matching also works on the kept bytes, so a search with the shortened list finds the
        // key.
        EXPECT_TRUE(key.compare(of(CKA_ALLOWED_MECHANISMS, entry.kept).attribute()));
    }
}

// A list that was never set reads as a success with length 0, not as an error, and takes no
// storage.
TEST(AllowedMechanisms, AbsentUntilSet) {
    pkcs11::RSAPrivateKeyObject key;
    EXPECT_EQ(key.m_pAllowedMechanisms, nullptr);
    const Read read = readAttribute(key, CKA_ALLOWED_MECHANISMS);
    EXPECT_EQ(read.rv, CKR_OK);
    EXPECT_EQ(read.length, 0u);
}

}  // namespace p11test
