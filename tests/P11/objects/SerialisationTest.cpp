/*
 * Fills objects with distinctive values, writes them to bytes, reads the bytes into fresh objects
 * and compares the two. One test pins the fixed prefix byte by byte; the others go through
 * roundTrip, which hands back both the restored object and the raw bytes so that either can be
 * checked. Attributes are compared through readAttribute and whole objects through a second
 * serialisation. Values left out of the byte form must come back empty or zero, and some of them
 * are cleared in the original before that last comparison.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>

#include "AttributeHelpers.h"

// The byte form an object is written to and read back from.
namespace p11test {
namespace {

using Serialised = std::vector<core::u1>;

// Byte 0 holds the lead value and the next eight bytes hold the time, so the field after them
// starts at 1 + 8 = 9.
constexpr std::size_t TimeOffset = 1;
constexpr std::size_t TimeLength = 8;

// Shifts in one byte at a time, the first ending up highest: {0x01, 0x02} gives 0x0102, which is
// 258. A length above 8 would push the leading bytes out of the result, and at() throws when the
// range runs past the end.
core::u8 bigEndian(const Serialised& bytes, std::size_t offset, std::size_t length) {
    core::u8 number = 0;
    for (std::size_t i = 0; i < length; ++i) {
        number = (number << 8) | bytes.at(offset + i);
    }
    return number;
}

// An empty part counts as found in any non-empty bytes, so a check for absence needs a part with
// content.
bool contains(const Serialised& bytes, const Bytes& part) {
    return std::search(bytes.begin(), bytes.end(), part.begin(), part.end()) != bytes.end();
}

// Reads the object's bytes back into a new object, which must consume all of them.
template <class Object>
std::unique_ptr<Object> roundTrip(const Object& original, Serialised& written) {
    // Reading starts at position 0 below, so callers pass in an empty vector.
    original.serialize(written);
    auto restored = std::make_unique<Object>();
    CK_ULONG position = 0;
    restored->deserialize(written, position);
    // A position short of the end means that writer and reader disagree about a field. The
    // expectation is not fatal, so the restored object is still returned for further checks.
    EXPECT_EQ(position, written.size());
    return restored;
}

void fillStorage(pkcs11::StorageObject& object) {
    // Wider than the single byte kept for it, so the tests can see that only the low byte, 0x34,
    // survives.
    object.m_leadValue = 0x1234;
    object.m_private = CK_TRUE;
    object.m_token = CK_TRUE;
    object.m_modifiable = CK_FALSE;
    object.m_pLabel = arrayOf(textBytes("ab"));
}

TEST(Serialisation, StoragePrefixComesFirst) {
    pkcs11::X509PubKeyCertObject certificate;
    fillStorage(certificate);
    // The object has no timestamp, so the writer takes the clock. Reading the clock before and
    // after brackets that value even if a second passes in between.
    const core::u8 earliest = static_cast<core::u8>(std::time(nullptr)) * 1000;
    Serialised bytes;
    certificate.serialize(bytes);
    const core::u8 latest = static_cast<core::u8>(std::time(nullptr)) * 1000;

    // Must end the test on failure, because the range below reads up to index 18.
    ASSERT_GT(bytes.size(), 19u);
    EXPECT_EQ(bytes[0], 0x34);
    const core::u8 milliseconds = bigEndian(bytes, TimeOffset, TimeLength);
    EXPECT_EQ(milliseconds % 1000, 0u);
    EXPECT_GE(milliseconds, earliest);
    EXPECT_LE(milliseconds, latest);
    // After the time come four class bytes, most significant first, three flags of which the last
    // is the cleared modifiable flag, then the label's length and text: 4 + 3 + 1 + 2 = 10 bytes,
    // at 9 to 18.
    EXPECT_EQ(Serialised(bytes.begin() + 9, bytes.begin() + 19),
              (Serialised{0x00, 0x00, 0x00, CKO_CERTIFICATE, 1, 1, 0, 2, 'a', 'b'}));
}

TEST(Serialisation, X509CertificateRoundTripsWithoutValueOrCheckValue) {
    pkcs11::X509PubKeyCertObject certificate;
    fillStorage(certificate);
    certificate.m_certificateType = CKC_X_509_ATTR_CERT;
    certificate.m_certificateCategory = 2;
    certificate.m_trusted = CK_FALSE;
    certificate.m_pStartDate = arrayOf(textBytes("20240101"));
    certificate.m_pEndDate = arrayOf(textBytes("20291231"));
    // This byte array survives the round trip, while the number m_checkValue set next comes back
    // as zero.
    certificate.m_pCheckValue = arrayOf({0xC0, 0xC1, 0xC2});
    certificate.m_checkValue = 0x0102030405060708;
    certificate.m_containerIndex = 3;
    certificate.m_keySpec = 2;
    certificate.m_pSubject = arrayOf(textBytes("subject"));
    certificate.m_pId = arrayOf({0x1D});
    certificate.m_pIssuer = arrayOf(textBytes("issuer"));
    certificate.m_pSerialNumber = arrayOf({0x02, 0x01, 0x05});
    certificate.m_pUrl = arrayOf(textBytes("https://ca.example/c"));
    certificate.m_pHashOfSubjectPubKey = arrayOf(repeated(0x5B, 20));
    certificate.m_pHashOfIssuerPubKey = arrayOf(repeated(0x1B, 20));
    certificate.m_pValue = arrayOf(repeated(0x30, 300));

    Serialised written;
    const auto restored = roundTrip(certificate, written);

    for (const CK_ATTRIBUTE_TYPE type :
         {CKA_CLASS, CKA_TOKEN, CKA_PRIVATE, CKA_MODIFIABLE, CKA_LABEL, CKA_CERTIFICATE_TYPE,
          CKA_CERTIFICATE_CATEGORY, CKA_TRUSTED, CKA_START_DATE, CKA_END_DATE, CKA_CHECK_VALUE, CKA_SUBJECT,
          CKA_ID, CKA_ISSUER, CKA_SERIAL_NUMBER, CKA_URL, CKA_HASH_OF_SUBJECT_PUBLIC_KEY,
          CKA_HASH_OF_ISSUER_PUBLIC_KEY}) {
        EXPECT_EQ(readAttribute(*restored, type), readAttribute(certificate, type)) << type;
    }
    EXPECT_EQ(restored->m_leadValue, 0x34u);
    EXPECT_EQ(restored->m_containerIndex, 3);
    EXPECT_EQ(restored->m_keySpec, 2);
    EXPECT_EQ(restored->m_pValue, nullptr);
    EXPECT_EQ(restored->m_checkValue, 0u);
    // The restored object has neither value, so the original gives them up before the two byte
    // forms are compared.
    certificate.m_pValue = nullptr;
    certificate.m_checkValue = 0;
    EXPECT_EQ(serialisedWithoutTime(*restored), serialisedWithoutTime(certificate));
    ASSERT_TRUE(restored->m_timestamp.has_value());
    EXPECT_EQ(*restored->m_timestamp,
              pkcs11::StorageObject::Timestamp(std::chrono::milliseconds(
                  static_cast<std::int64_t>(bigEndian(written, TimeOffset, TimeLength)))));
    // Writing takes the current time for the bytes but does not store it in the object.
    EXPECT_FALSE(certificate.m_timestamp.has_value());
}

TEST(Serialisation, RsaPrivateKeyRoundTripsWithoutItsPrivateComponents) {
    const Bytes prime = repeated(0xD7, 64);
    pkcs11::RSAPrivateKeyObject key;
    fillStorage(key);
    // PKCS#11 withholds the private components of a sensitive or unextractable key, so both flags
    // are set to let the prime be read.
    ASSERT_EQ(setValue(key, of(CKA_SENSITIVE, {0}), true), CKR_OK);
    ASSERT_EQ(setValue(key, of(CKA_EXTRACTABLE, {1}), true), CKR_OK);
    ASSERT_EQ(setValue(key, of(CKA_PRIME_1, prime), true), CKR_OK);
    ASSERT_EQ(setValue(key, of(CKA_ALLOWED_MECHANISMS, ulongBytes(CKM_SHA256_RSA_PKCS)), true), CKR_OK);
    key.m_pModulus = arrayOf(repeated(0xA1, 256));
    key.m_pPublicExponent = arrayOf({0x01, 0x00, 0x01});
    key.m_pId = arrayOf({0x44});
    key.m_pSubject = arrayOf(textBytes("holder"));
    key.m_sign = CK_FALSE;
    key.m_checkValue = 0x1122334455667788;
    key.m_containerIndex = 1;
    key.m_keySpec = 2;

    Serialised written;
    const auto restored = roundTrip(key, written);

    // Searches the raw bytes too, since a reader that merely skipped the prime would pass the
    // checks below.
    EXPECT_FALSE(contains(written, prime));
    // Success with length 0 shows that the prime is absent, not that reading it was refused.
    const Read restoredPrime = readAttribute(*restored, CKA_PRIME_1);
    EXPECT_EQ(restoredPrime.rv, CKR_OK);
    EXPECT_EQ(restoredPrime.length, 0u);
    for (const CK_ATTRIBUTE_TYPE type : {CKA_MODULUS, CKA_PUBLIC_EXPONENT, CKA_ID, CKA_SUBJECT, CKA_SIGN,
                                         CKA_ALWAYS_SENSITIVE, CKA_KEY_TYPE, CKA_ALLOWED_MECHANISMS}) {
        EXPECT_EQ(readAttribute(*restored, type), readAttribute(key, type)) << type;
    }
    EXPECT_EQ(restored->m_checkValue, 0u);
    EXPECT_EQ(restored->m_containerIndex, 1);
    EXPECT_EQ(restored->m_keySpec, 2);
    key.m_checkValue = 0;
    EXPECT_EQ(serialisedWithoutTime(*restored), serialisedWithoutTime(key));
}

TEST(Serialisation, RsaPublicKeyAndDataObjectRoundTrip) {
    pkcs11::Pkcs11ObjectKeyPublicRSA publicKey;
    fillStorage(publicKey);
    ASSERT_EQ(setValue(publicKey, of(CKA_MODULUS, repeated(0xA3, 128)), true), CKR_OK);
    ASSERT_EQ(setValue(publicKey, of(CKA_PUBLIC_EXPONENT, {0x03}), true), CKR_OK);
    ASSERT_EQ(setValue(publicKey, of(CKA_START_DATE, textBytes("20250601")), true), CKR_OK);
    publicKey.m_encrypt = CK_FALSE;
    publicKey.m_containerIndex = 4;
    Serialised writtenKey;
    const auto restoredKey = roundTrip(publicKey, writtenKey);
    // Derived from the 128 modulus bytes: 128 * 8 = 1024.
    EXPECT_EQ(readULong(*restoredKey, CKA_MODULUS_BITS), 1024u);
    EXPECT_EQ(readAttribute(*restoredKey, CKA_START_DATE).bytes, textBytes("20250601"));
    EXPECT_EQ(restoredKey->m_containerIndex, 4);
    EXPECT_EQ(serialisedWithoutTime(*restoredKey), serialisedWithoutTime(publicKey));

    pkcs11::DataObject data;
    fillStorage(data);
    data.m_pApplication = arrayOf(textBytes("app"));
    data.m_pValue = arrayOf(repeated(0x99, 200));
    Serialised writtenData;
    const auto restoredData = roundTrip(data, writtenData);
    EXPECT_EQ(readAttribute(*restoredData, CKA_VALUE).bytes, repeated(0x99, 200));
    // An array the original never had must come back as null, not as an empty array.
    EXPECT_EQ(restoredData->m_pObjectId, nullptr);
    EXPECT_EQ(serialisedWithoutTime(*restoredData), serialisedWithoutTime(data));
}

}  // namespace
}  // namespace p11test
