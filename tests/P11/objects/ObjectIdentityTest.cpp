/*
 * Builds pairs of objects that differ in chosen fields and checks isEqual on them. Certificates
 * and private keys must agree in class, container index and key spec, while labels, values and
 * flags play no part. For RSA public keys and data objects the class alone decides.
 */
#include <gtest/gtest.h>

#include "AttributeHelpers.h"

// Whether two objects stand for the same card object.
namespace p11test {
namespace {

// Sets the two fields that identify a key, plus a label that tests vary to show that it does not
// count.
template <class Object>
std::unique_ptr<Object> forKey(core::u1 containerIndex, core::u1 keySpec, const std::string& label) {
    auto object = std::make_unique<Object>();
    object->m_containerIndex = containerIndex;
    object->m_keySpec = keySpec;
    object->m_pLabel = arrayOf(textBytes(label));
    return object;
}

TEST(ObjectIdentity, CertificatesAndPrivateKeysAreEqualByContainerAndKeySpec) {
    using pkcs11::PrivateKeyObject;
    using pkcs11::RSAPrivateKeyObject;
    using pkcs11::X509PubKeyCertObject;
    const auto certificate = forKey<X509PubKeyCertObject>(1, 2, "first");
    auto sameKeyOtherAttributes = forKey<X509PubKeyCertObject>(1, 2, "second");
    sameKeyOtherAttributes->m_pValue = arrayOf({0x30, 0x00});
    sameKeyOtherAttributes->m_token = CK_TRUE;
    const auto privateKey = forKey<RSAPrivateKeyObject>(1, 2, "first");
    auto sameKeyOtherFlags = forKey<RSAPrivateKeyObject>(1, 2, "second");
    sameKeyOtherFlags->m_sign = CK_FALSE;
    sameKeyOtherFlags->m_pModulus = arrayOf({0xFF});

    EXPECT_TRUE(certificate->isEqual(sameKeyOtherAttributes.get()));
    // Changing the index or the key spec alone is enough to break equality. Each temporary lives
    // until its statement ends, so the raw pointer stays valid during the call.
    EXPECT_FALSE(certificate->isEqual(forKey<X509PubKeyCertObject>(3, 2, "first").get()));
    EXPECT_FALSE(certificate->isEqual(forKey<X509PubKeyCertObject>(1, 1, "first").get()));
    EXPECT_FALSE(certificate->isEqual(privateKey.get()));
    EXPECT_FALSE(certificate->isEqual(nullptr));

    EXPECT_TRUE(privateKey->isEqual(sameKeyOtherFlags.get()));
    // An object of the base class PrivateKeyObject is equal too, because it reports the same
    // CKA_CLASS; the C++ type need not match.
    EXPECT_TRUE(privateKey->isEqual(forKey<PrivateKeyObject>(1, 2, "other").get()));
    EXPECT_FALSE(privateKey->isEqual(forKey<RSAPrivateKeyObject>(0, 2, "first").get()));
    EXPECT_FALSE(privateKey->isEqual(forKey<RSAPrivateKeyObject>(1, 0, "first").get()));
    EXPECT_FALSE(privateKey->isEqual(forKey<pkcs11::Pkcs11ObjectKeyPublicRSA>(1, 2, "first").get()));
    EXPECT_FALSE(privateKey->isEqual(nullptr));
}

// Other classes only compare their class.
TEST(ObjectIdentity, PublicKeysAndDataObjectsAreEqualByClass) {
    const auto publicKey = forKey<pkcs11::Pkcs11ObjectKeyPublicRSA>(1, 2, "first");
    // Index and key spec both differ here, 1 and 2 against 4 and 5, and the keys are still equal.
    EXPECT_TRUE(publicKey->isEqual(forKey<pkcs11::Pkcs11ObjectKeyPublicRSA>(4, 5, "other").get()));
    EXPECT_FALSE(publicKey->isEqual(forKey<pkcs11::RSAPrivateKeyObject>(1, 2, "first").get()));
    EXPECT_TRUE(pkcs11::DataObject().isEqual(std::make_unique<pkcs11::DataObject>().get()));
}

}  // namespace
}  // namespace p11test
