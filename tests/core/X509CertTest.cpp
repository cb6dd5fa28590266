/*
 * Checks X509Cert against fixture certificates and against certificates assembled in memory from
 * BER elements, then checks the digest-based name of CAttributedCertificate. The assembling
 * helpers take the v1 fixture apart, change its body and encode it again. The tests pass calls
 * through failure, which yields an empty string on success and the error word otherwise, so tables
 * can list outcomes as text. They also pin when errors appear: a broken outer structure is refused
 * on construction or assignment, a broken key or extension only when it is asked for.
 */
#include <gtest/gtest.h>

#include "FailureText.h"
#include "RsaFixtures.h"
#include "core/BEROctet.h"
#include "core/CAttributedCertificate.h"
#include "core/X509Cert.h"

using crypto::X509Cert;
using Bytes = std::vector<std::uint8_t>;

namespace {

X509Cert certificate(const std::string& name) { return X509Cert(fixtures::readFile(name + ".der")); }

// Gives either the key usage as eight hex digits or the error word, so that a single table column
// can hold both outcomes. The text is stored only after KeyUsage has returned, so a throwing call
// leaves result empty.
std::string keyUsageOf(const X509Cert& cert) {
    std::string result;
    const std::string word = failure([&] {
        char text[16];
        std::snprintf(text, sizeof(text), "%08lx", cert.KeyUsage());
        result = text;
    });
    return word.empty() ? result : word;
}

// Encodes one extension as a SEQUENCE (tag 16) of an object identifier (6), an optional BOOLEAN
// and an OCTET STRING (4) that wraps the value. The order of the Insert calls is the order of the
// encoded fields.
Bytes extension(const char* oid, bool critical, const std::string& valueHex) {
    BEROctet ext(UniversalClass, true, 16);
    BEROctet id(UniversalClass, false, 6);
    id.ObjectID(oid);
    ext.Insert(id);
    // The critical flag defaults to FALSE and is left out in that case; 0101FF is the encoding of
    // TRUE.
    if (critical) ext.Insert(BEROctet(testhex::bytes("0101FF")));
    BEROctet value(UniversalClass, false, 4);
    value.Data(testhex::bytes(valueHex));
    ext.Insert(value);
    return ext.Octet();
}

// The v1 fixture with an extensions element holding the given extensions.
Bytes withExtensions(const std::vector<Bytes>& extensions) {
    const BEROctet v1(fixtures::readFile("v1.der"));
    // The three parts of a certificate are its body, the signature algorithm and the signature.
    // The last two are copied unchanged, so the signature does not match the altered body and the
    // result is only good for reading fields.
    const auto parts = v1.SubOctetList();
    BEROctet tbs(UniversalClass, true, 16);
    for (const BEROctet* field : parts[0]->SubOctetList()) tbs.Insert(*field);
    BEROctet list(UniversalClass, true, 16);
    for (const auto& e : extensions) list.Insert(BEROctet(e));
    // In the certificate body the extension list sits inside an explicit context-specific tag 3,
    // so the SEQUENCE needs this extra constructed wrapper.
    BEROctet wrapper(ContextSpecificClass, true, 3);
    wrapper.Insert(list);
    tbs.Insert(wrapper);
    BEROctet cert(UniversalClass, true, 16);
    cert.Insert(tbs);
    cert.Insert(*parts[1]);
    cert.Insert(*parts[2]);
    return cert.Octet();
}

// The v1 fixture with its subject public key info replaced.
Bytes withPublicKeyInfo(const std::string& keyInfoHex) {
    const BEROctet v1(fixtures::readFile("v1.der"));
    const auto parts = v1.SubOctetList();
    // Counted from 0, the fields are serial number, signature algorithm, issuer, validity, subject
    // and key info, which puts the key info at index 5.
    const auto fields = parts[0]->SubOctetList();
    BEROctet tbs(UniversalClass, true, 16);
    // A v1 certificate has no version: the key info is the sixth field.
    for (std::size_t i = 0; i < fields.size(); ++i)
        tbs.Insert(i == 5 ? BEROctet(testhex::bytes(keyInfoHex)) : *fields[i]);
    BEROctet cert(UniversalClass, true, 16);
    cert.Insert(tbs);
    cert.Insert(*parts[1]);
    cert.Insert(*parts[2]);
    return cert.Octet();
}

}  // namespace

TEST(X509Cert, ReadsEndEntityCertificate) {
    const X509Cert cert = certificate("end_entity");
    const auto slices = fixtures::readHexLines("end_entity.slices");
    EXPECT_EQ(testhex::hex(cert.SerialNumber()), slices.at("serial"));
    EXPECT_EQ(testhex::hex(cert.Issuer()), slices.at("issuer"));
    EXPECT_EQ(testhex::hex(cert.Subject()), slices.at("subject"));

    const auto key = fixtures::readHexLines("rsa2048_e65537.hex");
    const Bytes modulus = cert.Modulus();
    EXPECT_EQ(modulus.size(), 256u);
    EXPECT_EQ(testhex::hex(modulus), key.at("n"));
    // A 2048-bit modulus has its top bit set, so its INTEGER encoding starts with a zero byte to
    // stay positive. RawModulus keeps that byte and gives 257 bytes, while Modulus drops it and
    // gives 256.
    const Bytes raw = cert.RawModulus();
    ASSERT_EQ(raw.size(), 257u);
    EXPECT_EQ(raw[0], 0);
    EXPECT_EQ(testhex::hex(cert.PublicExponent()), "010001");

    // The first byte of the bit string becomes the most significant byte of the result. 0xA0 sets
    // bits 0 and 2, digitalSignature and keyEncipherment.
    EXPECT_EQ(keyUsageOf(cert), "a0000000");
    EXPECT_TRUE(cert.isSmartCardLogon());
    EXPECT_FALSE(cert.IsCACert());
    EXPECT_FALSE(cert.IsRootCert());

    EXPECT_EQ(cert.SubjectCommonName(), std::vector<std::string>{"Card Holder"});
    EXPECT_EQ(cert.IssuerOrg(), std::vector<std::string>{"Quillora Test"});
    // Both times are expected as fixed-width digits with a four-digit year, which makes the plain
    // comparison below a comparison in time.
    EXPECT_EQ(cert.ValidityNotBefore().size(), 14u);
    EXPECT_LT(cert.ValidityNotBefore(), cert.ValidityNotAfter());
    EXPECT_EQ(cert.UTF8Subject(), cert.Subject());

    const X509Cert copy(cert);
    EXPECT_EQ(copy.Subject(), cert.Subject());
    EXPECT_TRUE(copy.isSmartCardLogon());
}

TEST(X509Cert, FlagsOfFixtureCertificates) {
    // A missing extension is handled in two ways: IsCACert and isSmartCardLogon answer false,
    // while KeyUsage fails with X509CertExtensionNotPresent.
    const struct {
        const char* name;
        bool isCA;
        bool isRoot;
        const char* keyUsage;
    } cases[] = {
        {"ca_critical", true, true, "X509CertExtensionNotPresent"},
        {"ca_plain", true, true, "X509CertExtensionNotPresent"},
        {"v1", false, false, "X509CertExtensionNotPresent"},
        {"mixed_strings", false, false, "X509CertExtensionNotPresent"},  // same name, other string type
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const X509Cert cert = certificate(c.name);
        const auto slices = fixtures::readHexLines(std::string(c.name) + ".slices");
        EXPECT_EQ(testhex::hex(cert.SerialNumber()), slices.at("serial"));
        EXPECT_EQ(testhex::hex(cert.Issuer()), slices.at("issuer"));
        EXPECT_EQ(testhex::hex(cert.Subject()), slices.at("subject"));
        EXPECT_EQ(cert.IsCACert(), c.isCA);
        EXPECT_EQ(cert.IsRootCert(), c.isRoot);
        EXPECT_EQ(keyUsageOf(cert), c.keyUsage);
        EXPECT_FALSE(cert.isSmartCardLogon());
    }
}

TEST(X509Cert, RejectsBytesThatAreNotOneCertificate) {
    Bytes der = fixtures::readFile("end_entity.der");
    Bytes trailing = der;
    trailing.push_back(0x00);
    Bytes cut(der.begin(), der.end() - 1);

    // The extra byte lies behind a complete element, so decoding succeeds and the certificate
    // check refuses it. With the last byte cut off, the outer length promises more than there is
    // and decoding itself fails.
    EXPECT_EQ(failure([&] { X509Cert cert(trailing); }), "X509CertFormatError");
    EXPECT_EQ(failure([&] { X509Cert cert(cut); }), "BERInconsistentDataLength");
    // An empty SEQUENCE decodes but lacks the three parts. The OCTET STRING in the next case is
    // primitive, so asking it for parts is already an error of the BER layer.
    EXPECT_EQ(failure([&] { X509Cert cert(testhex::bytes("3000")); }), "X509CertFormatError");
    EXPECT_EQ(failure([&] { X509Cert cert(testhex::bytes("0400")); }), "BERInconsistentOperation");
    // The length 7 covers two empty sequences of two bytes each and a three-byte bit string. The
    // outer shape is right, but the body holds no fields.
    EXPECT_EQ(failure([&] { X509Cert cert(testhex::bytes("3007 3000 3000 030100")); }),
              "X509CertFormatError");

    X509Cert assigned = certificate("v1");
    EXPECT_EQ(failure([&] { assigned = trailing; }), "X509CertFormatError");
    // A refused assignment must leave the object able to take a valid certificate afterwards.
    assigned = der;
    EXPECT_TRUE(assigned.isSmartCardLogon());
}

TEST(X509Cert, MalformedPublicKeysAreFormatErrors) {
    // This algorithm identifier, rsaEncryption with a NULL parameter, takes 15 bytes. Each outer
    // length in the table adds the bit string to it: in the whole key, 0x1A is 26, that is 15 +
    // 11.
    const std::string rsaAlgorithm = "300D 06092A864886F70D0101010500";
    const struct {
        const char* name;
        std::string keyInfo;
        const char* failure;
    } cases[] = {
        {"empty bit string", "3011" + rsaAlgorithm + "0300", "X509CertFormatError"},
        {"unused bits in the key", "3017" + rsaAlgorithm + "0306 01 3003020101", "X509CertFormatError"},
        {"algorithm alone", "300F" + rsaAlgorithm, "X509CertFormatError"},
        {"key of one integer", "3017" + rsaAlgorithm + "0306 00 3003020101", "X509CertFormatError"},
        {"whole key", "301A" + rsaAlgorithm + "0309 00 3006020101020103", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        X509Cert cert;
        // Assignment has to succeed even with a malformed key, because the key info is examined
        // only when the modulus or exponent is read.
        ASSERT_EQ(failure([&] { cert = withPublicKeyInfo(c.keyInfo); }), "");
        // Any other exception escapes the helper and fails the test.
        EXPECT_EQ(failure([&] { cert.Modulus(); }), c.failure);
        EXPECT_EQ(failure([&] { cert.RawPublicExponent(); }), c.failure);
    }
}

TEST(X509Cert, ExtensionsAssembledCaseByCase) {
    // The identifiers of basicConstraints, keyUsage and extendedKeyUsage, written as arcs
    // separated by spaces.
    const char* bc = "2 5 29 19";
    const char* ku = "2 5 29 15";
    const char* eku = "2 5 29 37";
    // A list holding one purpose, 1.3.6.1.4.1.311.20.2.2, which marks smart-card logon. The bytes
    // 82 37 encode the arc 311 as 2 * 128 + 55.
    const std::string smartCard = "300C060A2B0601040182371402 02";
    const struct {
        const char* name;
        std::vector<Bytes> extensions;
        // True needs an explicit BOOLEAN TRUE in the sequence. A path length alone does not make a
        // CA, and an extension that occurs twice counts as absent even if both copies say TRUE.
        bool isCA;
        // The bit bytes fill the value from the top: 80 80 gives 80800000, and of five bytes only
        // the first four count. A bit string without bit bytes, or one claiming eight unused bits
        // when seven is the maximum, is a format error.
        const char* keyUsage;
        // One matching purpose is enough, whatever its position or the critical flag. A value that
        // does not decode gives false and no exception.
        bool smartCard;
    } cases[] = {
        {"cA true, critical",
         {extension(bc, true, "30030101FF")},
         true,
         "X509CertExtensionNotPresent",
         false},
        {"cA true", {extension(bc, false, "30030101FF")}, true, "X509CertExtensionNotPresent", false},
        {"cA false", {extension(bc, false, "3003010100")}, false, "X509CertExtensionNotPresent", false},
        {"basicConstraints empty",
         {extension(bc, false, "3000")},
         false,
         "X509CertExtensionNotPresent",
         false},
        {"pathLen only", {extension(bc, false, "3003020105")}, false, "X509CertExtensionNotPresent", false},
        {"basicConstraints twice",
         {extension(bc, true, "30030101FF"), extension(bc, true, "30030101FF")},
         false,
         "X509CertExtensionNotPresent",
         false},
        {"keyUsage, two bit bytes", {extension(ku, true, "0303078080")}, false, "80800000", false},
        {"keyUsage, keyCertSign", {extension(ku, false, "03020204")}, false, "04000000", false},
        {"keyUsage, five bit bytes", {extension(ku, false, "03060301020304FF")}, false, "01020304", false},
        {"keyUsage without bit bytes", {extension(ku, false, "030100")}, false, "X509CertFormatError", false},
        {"keyUsage, eight unused bits",
         {extension(ku, false, "030208FF")},
         false,
         "X509CertFormatError",
         false},
        {"keyUsage twice",
         {extension(ku, false, "03020780"), extension(ku, false, "03020780")},
         false,
         "X509CertExtensionNotPresent",
         false},
        {"smart-card logon, critical",
         {extension(eku, true, smartCard)},
         false,
         "X509CertExtensionNotPresent",
         true},
        {"smart-card logon among others",
         {extension(eku, false, "3016 06082B06010505070302 060A2B0601040182371402 02")},
         false,
         "X509CertExtensionNotPresent",
         true},
        {"extended key usage that does not decode",
         {extension(eku, false, "3005 060A2B06")},
         false,
         "X509CertExtensionNotPresent",
         false},
        {"other key purposes only",
         {extension(eku, false, "300A 06082B06010505070302")},
         false,
         "X509CertExtensionNotPresent",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        X509Cert cert;
        ASSERT_EQ(failure([&] { cert = withExtensions(c.extensions); }), "");
        EXPECT_EQ(cert.IsCACert(), c.isCA);
        EXPECT_EQ(keyUsageOf(cert), c.keyUsage);
        EXPECT_EQ(cert.isSmartCardLogon(), c.smartCard);
    }
}

TEST(X509Cert, TextConversionByStringType) {
    const X509Cert cert;
    // Tag 30 is read as two-byte units, 28 and 29 as four-byte units, and each unit is encoded
    // separately. For 00410101 that gives 41 and c481, followed by the zero terminator that
    // converted text receives.
    const struct {
        std::uint32_t tag;
        const char* input;
        const char* output;
    } cases[] = {
        {30, "00410101 D8", "41c48100"},     // BMPString: 'A', U+0101, trailing half ignored
        {30, "D83DDE00", "eda0bdedb88000"},  // surrogates written one by one
        {28, "00000041 0001F600", "41f09f988000"},
        {29, "7FFFFFFF 80000000", "fdbfbfbfbfbf00"},  // six bytes at most; larger values vanish
        {12, "C3A9", "c3a9"},                         // UTF8String unchanged, no terminator
    };
    for (const auto& c : cases)
        EXPECT_EQ(testhex::hex(cert.ToUTF8(c.tag, testhex::bytes(c.input))), c.output) << c.input;
}

// The name is the first 16 bytes of the SHA-1 digest in 8-4-4-4-12 grouping; the last four bytes
// are dropped. No version or variant bits are set, so the third group for abc stays 816a as in the
// digest.
TEST(CAttributedCertificate, DerivedUniqueNameIsAGuidShapedDigest) {
    const Bytes abc{'a', 'b', 'c'};
    EXPECT_EQ(CAttributedCertificate::DerivedUniqueName(abc), "a9993e36-4706-816a-ba3e-25717850c26c");
    EXPECT_EQ(CAttributedCertificate::DerivedUniqueName(Bytes()), "da39a3ee-5e6b-4b0d-3255-bfef95601890");
    EXPECT_EQ(CAttributedCertificate::DerivedUniqueName(abc.data(), abc.size()),
              "a9993e36-4706-816a-ba3e-25717850c26c");
}
