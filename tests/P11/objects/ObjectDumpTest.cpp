/*
 * Compares the complete text that dump() writes with literal expected traces, so a new, missing or
 * reordered line fails a test. Objects are filled first, then module logging is switched on for
 * the rest of the test, and each dump is captured as a string. Numbers appear in decimal, byte
 * strings as a size and uppercase hex, and many absent values as nullptr.
 */
#include <gtest/gtest.h>

#include <string>

#include "AttributeHelpers.h"
#include "tests/P11/trace/ScopedModuleLogging.h"

// What an object writes to the call trace.
namespace p11test {
namespace {

// Yields text only while a ScopedModuleLogging is alive in the caller; without one the result is
// empty.
std::string dumpOf(const pkcs11::StorageObject& object) {
    return traceOf([&] { object.dump(); });
}

TEST(ObjectDump, RsaPrivateKeyNeverWritesItsPrivateComponents) {
    pkcs11::RSAPrivateKeyObject key;
    key.m_stFileName = "kxc00";
    key.m_pLabel = arrayOf({'k'});
    key.m_pPublicExponent = arrayOf({0x01, 0x00, 0x01});
    key.m_pModulus = arrayOf({0xC1, 0xC2});
    // This is the one private component with a value. The expected text has no CKA_PRIME_1 line at
    // all, while the five absent components still get a line each.
    ASSERT_EQ(setValue(key, of(CKA_PRIME_1, {0xAB, 0xCD, 0xEF, 0x12}), true), CKR_OK);
    const ScopedModuleLogging logging;

    const std::string trace = dumpOf(key);

    // The letter k is 0x6B, hence size 1 and 6B for the label. The container index was never set
    // and is written as 255.
    EXPECT_EQ(trace,
              "MDFileName: kxc00\n"
              "CKA_CLASS: 3\n"
              "CKA_TOKEN: 0\n"
              "CKA_PRIVATE: 0\n"
              "CKA_MODIFIABLE: 1\n"
              "CKA_LABEL:  size:[1] buffer:[6B]\n"
              "CKA_KEY_TYPE: 0\n"
              "CKA_DERIVE: 0\n"
              "CKA_LOCAL: 0\n"
              "CKA_KEY_GEN_MECHANISM: 0\n"
              "CKA_ID: nullptr\n"
              "CKA_START_DATE: nullptr\n"
              "CKA_END_DATE: nullptr\n"
              "MDContainerIndex: 255\n"
              "MDKeySpec: 0\n"
              "CKA_SUBJECT: nullptr\n"
              "CKA_SENSITIVE: 1\n"
              "CKA_DECRYPT: 1\n"
              "CKA_SIGN: 1\n"
              "CKA_SIGN_RECOVER: 1\n"
              "CKA_UNWRAP: 0\n"
              "CKA_EXTRACTABLE: 0\n"
              "CKA_ALWAYS_SENSITIVE: 1\n"
              "CKA_NEVER_EXTRACTABLE: 1\n"
              "CKA_WRAP_WITH_TRUSTED: 0\n"
              "CKA_ALWAYS_AUTHENTICATE: 0\n"
              "CKA_PUBLIC_EXPONENT:  size:[3] buffer:[010001]\n"
              "CKA_MODULUS:  size:[2] buffer:[C1C2]\n"
              "CKA_PRIVATE_EXPONENT: nulltpr\n"
              "CKA_PRIME_2: nullptr\n"
              "CKA_EXPONENT_1: nullptr\n"
              "CKA_EXPONENT_2: nullptr\n"
              "CKA_COEFFICIENT: nullptr\n");
    // Holds the rule even if the expected text above is edited: the four prime bytes must not
    // appear as one run of hex.
    EXPECT_EQ(trace.find("ABCDEF12"), std::string::npos);
}

TEST(ObjectDump, X509CertificateAndRsaPublicKeyLines) {
    pkcs11::X509PubKeyCertObject certificate;
    certificate.m_token = CK_TRUE;
    certificate.m_pId = arrayOf({0x0A, 0xFF});
    certificate.m_smartCardLogon = true;
    pkcs11::Pkcs11ObjectKeyPublicRSA publicKey;
    // Setting the modulus through setAttribute also derives the bit count: 2 bytes times 8 gives
    // the 16 in the CKA_MODULUS_BITS line.
    ASSERT_EQ(setValue(publicKey, of(CKA_MODULUS, repeated(0x80, 2)), true), CKR_OK);
    publicKey.m_verify = CK_FALSE;
    const ScopedModuleLogging logging;

    EXPECT_EQ(dumpOf(certificate),
              "MDFileName: \n"
              "CKA_CLASS: 1\n"
              "CKA_TOKEN: 1\n"
              "CKA_PRIVATE: 0\n"
              "CKA_MODIFIABLE: 1\n"
              "CKA_LABEL: nullptr\n"
              "CKA_SUBJECT: nullptr\n"
              "CKA_ID:  size:[2] buffer:[0AFF]\n"
              "CKA_ISSUER: nullptr\n"
              "CKA_SERIAL_NUMBER: nullptr\n"
              "CKA_VALUE: nullptr\n"
              "CKA_URL: nullptr\n"
              "CKA_HASH_OF_SUBJECT_PUBLIC_KEY: nullptr\n"
              "CKA_HASH_OF_ISSUER_PUBLIC_KEY: nullptr\n"
              "MD_SmartCardLogon: 1\n");
    // CKA_TRUSTED has a line here although reading that type from this class is refused as
    // invalid, so the dump shows more than an application can read.
    EXPECT_EQ(dumpOf(publicKey),
              "MDFileName: \n"
              "CKA_CLASS: 2\n"
              "CKA_TOKEN: 0\n"
              "CKA_PRIVATE: 0\n"
              "CKA_MODIFIABLE: 1\n"
              "CKA_LABEL: nullptr\n"
              "CKA_KEY_TYPE: 0\n"
              "CKA_DERIVE: 0\n"
              "CKA_LOCAL: 0\n"
              "CKA_KEY_GEN_MECHANISM: 0\n"
              "CKA_ID: nullptr\n"
              "CKA_START_DATE: nullptr\n"
              "CKA_END_DATE: nullptr\n"
              "MDContainerIndex: 255\n"
              "MDKeySpec: 0\n"
              "CKA_SUBJECT: nullptr\n"
              "CKA_ENCRYPT: 1\n"
              "CKA_VERIFY: 0\n"
              "CKA_VERIFY_RECOVER: 1\n"
              "CKA_WRAP: 0\n"
              "CKA_TRUSTED: 1\n"
              "CKA_MODULUS_BITS: 16\n"
              "CKA_MODULUS:  size:[2] buffer:[8080]\n"
              "CKA_PUBLIC_EXPONENT: nullptr\n");
}

TEST(ObjectDump, DataObjectWritesOnlyItsPresentValues) {
    pkcs11::DataObject data;
    data.m_pValue = arrayOf({0x01});
    const ScopedModuleLogging logging;

    // An absent label still gets its nullptr line, but no CKA_APPLICATION or CKA_OBJECT_ID line is
    // written.
    EXPECT_EQ(dumpOf(data),
              "MDFileName: \n"
              "CKA_CLASS: 0\n"
              "CKA_TOKEN: 0\n"
              "CKA_PRIVATE: 0\n"
              "CKA_MODIFIABLE: 1\n"
              "CKA_LABEL: nullptr\n"
              "CKA_VALUE:  size:[1] buffer:[01]\n");
}

// No ScopedModuleLogging is created here, so the test relies on logging being off by default;
// logging left on by an earlier test would make it fail.
TEST(ObjectDump, NothingWhileTheTraceIsOff) {
    for (const auto& [name, factory] : everyClass()) {
        SCOPED_TRACE(name);
        EXPECT_EQ(dumpOf(*factory()), "");
    }
}

}  // namespace
}  // namespace p11test
