/*
 * Calls getAttribute on objects the way an application would and checks both the outcome and the
 * length left in the caller's attribute. A null pointer asks for the length; a buffer receives the
 * value if it is long enough. On a refusal the length becomes CK_UNAVAILABLE_INFORMATION, although
 * the call ends in an exception that rvOf turns into a return value.
 */
#include <gtest/gtest.h>

#include <array>

#include "AttributeHelpers.h"

// The two-call length protocol of every read, and what a read may not give away.
namespace p11test {
namespace {

TEST(AttributeRead, ClassLengthQueryAndShortBuffer) {
    const pkcs11::X509PubKeyCertObject certificate;
    CK_ATTRIBUTE query{CKA_CLASS, nullptr, 0};
    certificate.getAttribute(query);
    // CKA_CLASS is a CK_ULONG, 8 bytes where unsigned long has 64 bits, so the 4-byte buffer below
    // cannot hold it.
    EXPECT_EQ(query.ulValueLen, 8u);

    std::array<CK_BYTE, 4> shortBuffer{};
    CK_ATTRIBUTE tooSmall{CKA_CLASS, shortBuffer.data(), shortBuffer.size()};
    EXPECT_EQ(rvOf([&] { certificate.getAttribute(tooSmall); }), CKR_BUFFER_TOO_SMALL);
    EXPECT_EQ(tooSmall.ulValueLen, CK_UNAVAILABLE_INFORMATION);
}

TEST(AttributeRead, BooleanWritesOneByteIntoALargerBuffer) {
    const pkcs11::RSAPrivateKeyObject key;
    std::array<CK_BYTE, 8> buffer;
    // The fill shows how far the write goes: byte 0 becomes CK_TRUE and byte 1 must still be 0xEE.
    buffer.fill(0xEE);
    CK_ATTRIBUTE sign{CKA_SIGN, buffer.data(), buffer.size()};
    key.getAttribute(sign);
    EXPECT_EQ(sign.ulValueLen, 1u);
    EXPECT_EQ(buffer[0], CK_TRUE);
    EXPECT_EQ(buffer[1], 0xEE);

    // A non-null pointer with length 0 counts as a buffer that is too short, not as a length
    // query.
    CK_ATTRIBUTE empty{CKA_SIGN, buffer.data(), 0};
    EXPECT_EQ(rvOf([&] { key.getAttribute(empty); }), CKR_BUFFER_TOO_SMALL);
    EXPECT_EQ(empty.ulValueLen, CK_UNAVAILABLE_INFORMATION);
}

TEST(AttributeRead, ByteStringLengthsAndShortBuffer) {
    pkcs11::X509PubKeyCertObject certificate;
    std::array<CK_BYTE, 4> buffer{};
    // An issuer that was never set reads as length 0 without an exception; once it holds 6 bytes,
    // the same 4-byte buffer is too small.
    CK_ATTRIBUTE absent{CKA_ISSUER, buffer.data(), buffer.size()};
    certificate.getAttribute(absent);
    EXPECT_EQ(absent.ulValueLen, 0u);

    certificate.m_pIssuer = arrayOf(textBytes("issuer"));
    CK_ATTRIBUTE query{CKA_ISSUER, nullptr, 0};
    certificate.getAttribute(query);
    EXPECT_EQ(query.ulValueLen, 6u);
    CK_ATTRIBUTE tooSmall{CKA_ISSUER, buffer.data(), buffer.size()};
    EXPECT_EQ(rvOf([&] { certificate.getAttribute(tooSmall); }), CKR_BUFFER_TOO_SMALL);
    EXPECT_EQ(tooSmall.ulValueLen, CK_UNAVAILABLE_INFORMATION);
    EXPECT_EQ(readAttribute(certificate, CKA_ISSUER).bytes, textBytes("issuer"));
}

TEST(AttributeRead, TypesNoLevelHoldsAreInvalid) {
    struct Case {
        Factory make;
        CK_ATTRIBUTE_TYPE type;
    };
    for (const auto& [name, factory] : everyClass()) {
        SCOPED_TRACE(name);
        const Read read = readAttribute(*factory(), CKA_VALUE_LEN);
        EXPECT_EQ(read.rv, CKR_ATTRIBUTE_TYPE_INVALID);
        EXPECT_EQ(read.length, CK_UNAVAILABLE_INFORMATION);
    }
    // CKA_TRUSTED reads from a certificate and CKA_MODULUS_BITS from an RSA public key, yet the
    // classes paired with them here must refuse them.
    for (const Case& entry : {Case{make<pkcs11::Pkcs11ObjectKeyPublicRSA>(), CKA_TRUSTED},
                              Case{make<pkcs11::RSAPrivateKeyObject>(), CKA_MODULUS_BITS},
                              Case{make<pkcs11::DataObject>(), CKA_ID}}) {
        SCOPED_TRACE(entry.type);
        EXPECT_EQ(readAttribute(*entry.make(), entry.type).rv, CKR_ATTRIBUTE_TYPE_INVALID);
    }
}

TEST(AttributeRead, PrivateComponentsOfASensitiveKeyAreRefused) {
    pkcs11::RSAPrivateKeyObject key;
    // A new key is already sensitive and not extractable, so no flag is set here. Only the first
    // prime gets bytes; the five absent components must be refused as well, not reported as empty.
    ASSERT_EQ(setValue(key, of(CKA_PRIME_1, {0x11, 0x22}), true), CKR_OK);
    key.m_pModulus = arrayOf(repeated(0xB5, 256));
    key.m_pPublicExponent = arrayOf({0x01, 0x00, 0x01});

    for (const CK_ATTRIBUTE_TYPE component :
         {CKA_PRIVATE_EXPONENT, CKA_PRIME_1, CKA_PRIME_2, CKA_EXPONENT_1, CKA_EXPONENT_2, CKA_COEFFICIENT}) {
        SCOPED_TRACE(component);
        std::array<CK_BYTE, 64> buffer{};
        CK_ATTRIBUTE attribute{component, buffer.data(), buffer.size()};
        EXPECT_EQ(rvOf([&] { key.getAttribute(attribute); }), CKR_ATTRIBUTE_SENSITIVE);
        EXPECT_EQ(attribute.ulValueLen, CK_UNAVAILABLE_INFORMATION);
        // The buffer had room for the prime's two bytes, so a refusal must also leave nothing of
        // the value in it.
        EXPECT_EQ(buffer, (std::array<CK_BYTE, 64>{}));
    }
    EXPECT_EQ(readAttribute(key, CKA_MODULUS).bytes, repeated(0xB5, 256));
    EXPECT_EQ(readAttribute(key, CKA_PUBLIC_EXPONENT).bytes, (Bytes{0x01, 0x00, 0x01}));
}

// Either flag alone keeps the components hidden.
TEST(AttributeRead, PrivateComponentsNeedANonSensitiveExtractableKey) {
    struct Case {
        CK_BYTE sensitive;
        CK_BYTE extractable;
        CK_RV rv;
    };
    // The fourth pair, sensitive and not extractable, is what a new key has and is covered by the
    // test above. No exponent is ever set, so CKR_OK means that access was granted, not that bytes
    // came back.
    for (const Case& entry :
         {Case{0, 0, CKR_ATTRIBUTE_SENSITIVE}, Case{1, 1, CKR_ATTRIBUTE_SENSITIVE}, Case{0, 1, CKR_OK}}) {
        pkcs11::RSAPrivateKeyObject key;
        ASSERT_EQ(setValue(key, of(CKA_SENSITIVE, {entry.sensitive}), true), CKR_OK);
        ASSERT_EQ(setValue(key, of(CKA_EXTRACTABLE, {entry.extractable}), true), CKR_OK);
        EXPECT_EQ(readAttribute(key, CKA_PRIVATE_EXPONENT).rv, entry.rv);
    }
}

}  // namespace
}  // namespace p11test
