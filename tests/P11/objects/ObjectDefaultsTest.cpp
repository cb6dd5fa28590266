/*
 * Reads attributes from newly made objects and compares them with a table of expected bytes, then
 * checks what survives copying. The table serves two parameterised suites: one runs every row on a
 * new object, the other runs the key rows on a key constructed from a null pointer, which must
 * answer alike. The copy tests change the original after copying, so a copy that shared its
 * buffers would show the change.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <memory>
#include <string>
#include <vector>

#include "AttributeHelpers.h"

// What a new object of each class answers, and what its copies keep.
namespace p11test {
namespace {

// A new object of a class; for the key classes also a copy of no key, which reads the same.
struct Made {
    Factory make;
    // Empty for classes built by plain(); keyCases() tests it to choose its rows.
    Factory copyOfNothing;
};

template <class Object>
Made plain() {
    return {make<Object>(), nullptr};
}

// Key needs a constructor that takes a pointer to the key to copy and accepts null.
template <class Key>
Made key() {
    return {make<Key>(), [] { return std::make_unique<Key>(nullptr); }};
}

// One attribute of one class and the exact bytes it reads; empty bytes mean a successful read of
// length 0, not a refusal.
struct DefaultCase {
    std::string name;
    Made made;
    CK_ATTRIBUTE_TYPE type;
    Bytes reads;
};

inline void PrintTo(const DefaultCase& entry, std::ostream* out) { *out << entry.name; }

std::vector<DefaultCase> defaultCases() {
    const Made certificate = plain<pkcs11::X509PubKeyCertObject>();
    const Made rsaPrivate = key<pkcs11::RSAPrivateKeyObject>();
    const Made rsaPublic = key<pkcs11::Pkcs11ObjectKeyPublicRSA>();
    // Here CK_UNAVAILABLE_INFORMATION is the stored value of a key type or mechanism, read with
    // CKR_OK; it is not the length that a refused read leaves behind.
    const Bytes unavailable = ulongBytes(CK_UNAVAILABLE_INFORMATION);
    // Rows for base and derived classes show where a default changes: a plain certificate reads
    // trusted 0 and category 0, an X.509 one reads 1 and 1. KeyObject reads class CKO_DATA, as
    // StorageObject does, while the RSA private and public keys read their own class.
    return {
        {"Storage_Class", plain<pkcs11::StorageObject>(), CKA_CLASS, ulongBytes(CKO_DATA)},
        {"Storage_Modifiable", plain<pkcs11::StorageObject>(), CKA_MODIFIABLE, {1}},
        {"Certificate_Class", certificate, CKA_CLASS, ulongBytes(CKO_CERTIFICATE)},
        {"Certificate_Type", certificate, CKA_CERTIFICATE_TYPE, ulongBytes(CKC_X_509)},
        {"Certificate_Category", certificate, CKA_CERTIFICATE_CATEGORY, ulongBytes(1)},
        {"Certificate_Trusted", certificate, CKA_TRUSTED, {1}},
        {"Certificate_Modifiable", certificate, CKA_MODIFIABLE, {1}},
        {"Certificate_Token", certificate, CKA_TOKEN, {0}},
        {"Certificate_Private", certificate, CKA_PRIVATE, {0}},
        {"Certificate_Value", certificate, CKA_VALUE, {}},
        {"Certificate_Label", certificate, CKA_LABEL, {}},
        {"PlainCertificate_Trusted", plain<pkcs11::CertificateObject>(), CKA_TRUSTED, {0}},
        {"PlainCertificate_Category", plain<pkcs11::CertificateObject>(), CKA_CERTIFICATE_CATEGORY,
         ulongBytes(0)},
        {"Data_Class", plain<pkcs11::DataObject>(), CKA_CLASS, ulongBytes(CKO_DATA)},
        {"RsaPrivate_Class", rsaPrivate, CKA_CLASS, ulongBytes(CKO_PRIVATE_KEY)},
        {"RsaPrivate_KeyType", rsaPrivate, CKA_KEY_TYPE, ulongBytes(CKK_RSA)},
        {"RsaPrivate_KeyGenMechanism", rsaPrivate, CKA_KEY_GEN_MECHANISM,
         ulongBytes(CKM_RSA_PKCS_KEY_PAIR_GEN)},
        {"RsaPrivate_Sensitive", rsaPrivate, CKA_SENSITIVE, {1}},
        {"RsaPrivate_Sign", rsaPrivate, CKA_SIGN, {1}},
        {"RsaPrivate_Unwrap", rsaPrivate, CKA_UNWRAP, {0}},
        {"RsaPrivate_Extractable", rsaPrivate, CKA_EXTRACTABLE, {0}},
        {"RsaPrivate_AlwaysSensitive", rsaPrivate, CKA_ALWAYS_SENSITIVE, {1}},
        {"RsaPrivate_NeverExtractable", rsaPrivate, CKA_NEVER_EXTRACTABLE, {1}},
        {"RsaPrivate_Modulus", rsaPrivate, CKA_MODULUS, {}},
        {"PrivateKey_KeyType", key<pkcs11::PrivateKeyObject>(), CKA_KEY_TYPE, unavailable},
        {"PrivateKey_Class", key<pkcs11::PrivateKeyObject>(), CKA_CLASS, ulongBytes(CKO_PRIVATE_KEY)},
        {"Key_Class", key<pkcs11::KeyObject>(), CKA_CLASS, ulongBytes(CKO_DATA)},
        {"Key_KeyType", key<pkcs11::KeyObject>(), CKA_KEY_TYPE, ulongBytes(CKK_RSA)},
        {"Key_KeyGenMechanism", key<pkcs11::KeyObject>(), CKA_KEY_GEN_MECHANISM, unavailable},
        {"PublicKey_KeyType", key<pkcs11::Pkcs11ObjectKeyPublic>(), CKA_KEY_TYPE, unavailable},
        {"RsaPublic_Class", rsaPublic, CKA_CLASS, ulongBytes(CKO_PUBLIC_KEY)},
        {"RsaPublic_KeyType", rsaPublic, CKA_KEY_TYPE, ulongBytes(CKK_RSA)},
        {"RsaPublic_ModulusBits", rsaPublic, CKA_MODULUS_BITS, ulongBytes(0)},
        {"RsaPublic_Verify", rsaPublic, CKA_VERIFY, {1}},
        {"RsaPublic_Wrap", rsaPublic, CKA_WRAP, {0}},
    };
}

std::vector<DefaultCase> keyCases() {
    std::vector<DefaultCase> keys;
    for (const DefaultCase& entry : defaultCases()) {
        // An empty std::function converts to false, so rows without a null copy are dropped here;
        // calling one in the test would throw std::bad_function_call.
        if (entry.made.copyOfNothing) keys.push_back(entry);
    }
    return keys;
}

// Both suites name their tests from the row, so the names must be unique and hold only letters,
// digits and underscores.
std::string caseName(const ::testing::TestParamInfo<DefaultCase>& info) { return info.param.name; }

class ObjectDefaults : public ::testing::TestWithParam<DefaultCase> {};

TEST_P(ObjectDefaults, NewObjectReads) {
    const DefaultCase& entry = GetParam();
    const Read read = readAttribute(*entry.made.make(), entry.type);
    EXPECT_EQ(read.rv, CKR_OK);
    EXPECT_EQ(read.bytes, entry.reads);
}

INSTANTIATE_TEST_SUITE_P(Objects, ObjectDefaults, ::testing::ValuesIn(defaultCases()), caseName);

class KeyCopyOfNothing : public ::testing::TestWithParam<DefaultCase> {};

TEST_P(KeyCopyOfNothing, ReadsTheDefault) {
    const DefaultCase& entry = GetParam();
    const Read read = readAttribute(*entry.made.copyOfNothing(), entry.type);
    EXPECT_EQ(read.rv, CKR_OK);
    EXPECT_EQ(read.bytes, entry.reads);
}

INSTANTIATE_TEST_SUITE_P(Keys, KeyCopyOfNothing, ::testing::ValuesIn(keyCases()), caseName);

TEST(ObjectCopies, StorageCopyHasItsOwnLabel) {
    pkcs11::StorageObject original;
    original.m_pLabel = arrayOf(textBytes("card"));
    original.m_stFileName = "kxc00";
    const pkcs11::StorageObject copy(original);

    // Changes a byte inside the buffer instead of replacing the pointer, because only that would
    // show through a shared buffer.
    original.m_pLabel->GetBuffer()[0] = 'C';
    EXPECT_EQ(readAttribute(copy, CKA_LABEL).bytes, textBytes("card"));
    EXPECT_EQ(copy.m_stFileName, "kxc00");
}

TEST(ObjectCopies, KeyCopiesAreDeepAndKeepTheirClassConstants) {
    pkcs11::Pkcs11ObjectKeyPublicRSA publicKey;
    // The set is accepted during creation, yet the copy below must read CKK_RSA: a copy does not
    // take over a key type that differs from its class.
    ASSERT_EQ(setValue(publicKey, of(CKA_KEY_TYPE, ulongBytes(CKK_DSA)), true), CKR_OK);
    // Going through setAttribute also fills the bit count: 128 bytes times 8 gives the 1024
    // expected of the copy.
    ASSERT_EQ(setValue(publicKey, of(CKA_MODULUS, repeated(0x91, 128)), true), CKR_OK);
    ASSERT_EQ(setValue(publicKey, of(CKA_ALLOWED_MECHANISMS, ulongBytes(CKM_RSA_PKCS)), true), CKR_OK);
    publicKey.m_containerIndex = 2;
    const pkcs11::Pkcs11ObjectKeyPublicRSA publicCopy(&publicKey);
    publicKey.m_pModulus->GetBuffer()[0] = 0;
    publicKey.m_pAllowedMechanisms->GetBuffer()[0] = 0;

    EXPECT_EQ(readAttribute(publicCopy, CKA_MODULUS).bytes, repeated(0x91, 128));
    EXPECT_EQ(readULong(publicCopy, CKA_MODULUS_BITS), 1024u);
    EXPECT_EQ(readAttribute(publicCopy, CKA_ALLOWED_MECHANISMS).bytes, ulongBytes(CKM_RSA_PKCS));
    EXPECT_EQ(readULong(publicCopy, CKA_KEY_TYPE), CKK_RSA);
    EXPECT_EQ(readULong(publicCopy, CKA_CLASS), CKO_PUBLIC_KEY);
    EXPECT_EQ(publicCopy.m_containerIndex, 2);

    pkcs11::RSAPrivateKeyObject privateKey;
    // Both flags must change, and the copy must keep them, before the coefficient can be read
    // back, since a sensitive or non-extractable key refuses it.
    ASSERT_EQ(setValue(privateKey, of(CKA_SENSITIVE, {0}), true), CKR_OK);
    ASSERT_EQ(setValue(privateKey, of(CKA_EXTRACTABLE, {1}), true), CKR_OK);
    ASSERT_EQ(setValue(privateKey, of(CKA_COEFFICIENT, {7, 7, 7}), true), CKR_OK);
    ASSERT_EQ(setValue(privateKey, of(CKA_SUBJECT, {0x30, 0x00}), true), CKR_OK);
    const pkcs11::RSAPrivateKeyObject privateCopy(&privateKey);
    ASSERT_EQ(setValue(privateKey, of(CKA_COEFFICIENT, {8}), true), CKR_OK);

    EXPECT_EQ(readAttribute(privateCopy, CKA_COEFFICIENT).bytes, (Bytes{7, 7, 7}));
    EXPECT_EQ(readAttribute(privateCopy, CKA_SUBJECT).bytes, (Bytes{0x30, 0x00}));
    // A new key reads 1 here. Making the original extractable cleared the flag, and the copy must
    // carry the 0 rather than start again from the default.
    EXPECT_EQ(readAttribute(privateCopy, CKA_NEVER_EXTRACTABLE).bytes, Bytes{0});
}

}  // namespace
}  // namespace p11test
