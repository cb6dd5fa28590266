/*
 * Builds a table of object, search value and expected answer, and runs StorageObject::compare once
 * per row. Each row carries a factory, so its object is made inside the test and shared with no
 * other row. The test is defined here rather than only declared, so including this header from two
 * sources of one program would define it twice.
 */
#pragma once

// Matching an object against one search-template value, including values with a length but no
// bytes. Built into both the plain and the AddressSanitizer test programs.

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "AttributeHelpers.h"

namespace p11test {

struct CompareCase {
    std::string name;
    std::function<std::unique_ptr<pkcs11::StorageObject>()> make;
    Value searched;
    bool matches;
};

// GoogleTest finds this overload by argument-dependent lookup and shows the row's name in failures
// instead of the raw bytes of the struct.
inline void PrintTo(const CompareCase& entry, std::ostream* out) { *out << entry.name; }

// The filler is captured by value because the factory runs after this call has returned.
inline Factory certificateWith(std::function<void(pkcs11::X509PubKeyCertObject&)> fill) {
    return [fill] {
        auto certificate = std::make_unique<pkcs11::X509PubKeyCertObject>();
        fill(*certificate);
        return certificate;
    };
}

inline std::vector<CompareCase> compareCases() {
    const Bytes modulus = repeated(0xA7, 128);
    const Bytes exponent{0x01, 0x00, 0x01};
    // The fields are assigned directly, not through setAttribute, so the 128-byte modulus leaves
    // the stored bit count at 0. The ModulusBitsNeverSet row relies on that.
    const Factory rsaPublic = [=] {
        auto key = std::make_unique<pkcs11::Pkcs11ObjectKeyPublicRSA>();
        key->m_pModulus = arrayOf(modulus);
        key->m_pPublicExponent = arrayOf(exponent);
        return key;
    };
    const Factory bare = certificateWith([](pkcs11::X509PubKeyCertObject&) {});
    const Factory emptyLabel = certificateWith(
        [](pkcs11::X509PubKeyCertObject& certificate) { certificate.m_pLabel = arrayOf({}); });
    const Factory withUrl = certificateWith(
        [](pkcs11::X509PubKeyCertObject& certificate) { certificate.m_pUrl = arrayOf({'x'}); });
    const Factory labelled = certificateWith(
        [](pkcs11::X509PubKeyCertObject& certificate) { certificate.m_pLabel = arrayOf(textBytes("card")); });
    // An empty value matches an absent URL but not an absent label. A number must match in length
    // too: CKO_CERTIFICATE in 4 bytes fails against the 8-byte class. The NoBytes rows pair a null
    // pointer with a non-zero length, in several cases the true one, such as 4 for the label
    // "card", so a comparison that trusted the length alone would go on to read through null.
    return {
        {"EmptyLabelAgainstAbsentLabel", bare, of(CKA_LABEL, {}), false},
        {"EmptyLabelAgainstEmptyLabel", emptyLabel, of(CKA_LABEL, {}), true},
        {"LabelAgainstSameLabel", labelled, of(CKA_LABEL, textBytes("card")), true},
        {"LabelAgainstLongerLabel", labelled, of(CKA_LABEL, textBytes("cards")), false},
        {"ClassOfFourBytes", bare, of(CKA_CLASS, {CKO_CERTIFICATE, 0, 0, 0}), false},
        {"ClassOfEightBytes", bare, of(CKA_CLASS, ulongBytes(CKO_CERTIFICATE)), true},
        {"TrustedFlag", bare, of(CKA_TRUSTED, {1}), true},
        {"EmptyFlag", bare, of(CKA_TRUSTED, {}), false},
        {"EmptyUrlAgainstAbsentUrl", bare, of(CKA_URL, {}), true},
        {"UrlAgainstAbsentUrl", bare, of(CKA_URL, {'x'}), false},
        {"UrlAgainstSameUrl", withUrl, of(CKA_URL, {'x'}), true},
        {"EmptyUrlAgainstPresentUrl", withUrl, of(CKA_URL, {}), false},
        {"PublicExponentAgainstExponent", rsaPublic, of(CKA_PUBLIC_EXPONENT, exponent), true},
        {"PublicExponentAgainstModulus", rsaPublic, of(CKA_PUBLIC_EXPONENT, modulus), false},
        {"ModulusBitsNeverSet", rsaPublic, of(CKA_MODULUS_BITS, ulongBytes(0)), true},
        {"VendorType", bare, of(0xCE534364, {1, 2, 3, 4}), false},
        {"NoBytesAgainstAbsentByteString", bare, nullValue(CKA_URL, 8), false},
        {"NoBytesAgainstPresentByteString", withUrl, nullValue(CKA_URL, 1), false},
        {"NoBytesAgainstLabel", labelled, nullValue(CKA_LABEL, 4), false},
        {"NoBytesForClass", bare, nullValue(CKA_CLASS, 8), false},
        {"NoBytesForFlag", bare, nullValue(CKA_TOKEN, 1), false},
        {"NoBytesForAllowedMechanisms", make<pkcs11::RSAPrivateKeyObject>(),
         nullValue(CKA_ALLOWED_MECHANISMS, 8), false},
    };
}

class CompareRules : public ::testing::TestWithParam<CompareCase> {};

TEST_P(CompareRules, MatchesOnlyWhatItShould) {
    const CompareCase& entry = GetParam();
    const std::unique_ptr<pkcs11::StorageObject> object = entry.make();
    // The attribute points into the row's own bytes, so the row must outlive the call.
    const CK_ATTRIBUTE searched = entry.searched.attribute();
    // Starting from the wrong answer makes the last check fail too if compare throws before
    // assigning.
    bool matched = !entry.matches;
    EXPECT_NO_THROW(matched = object->compare(searched));
    EXPECT_EQ(matched, entry.matches);
}

INSTANTIATE_TEST_SUITE_P(Objects, CompareRules, ::testing::ValuesIn(compareCases()),
                         [](const ::testing::TestParamInfo<CompareCase>& info) { return info.param.name; });

}  // namespace p11test
