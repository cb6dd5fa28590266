// The signing card's objects through the exported functions: handles, search, attributes and the
// login that hides the private key.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ModuleCalls.h"
#include "P11/front/LibraryExports.h"
#include "SigningCardModule.h"

namespace {

using Bytes = SigningCard::Bytes;

// Checks what an application sees of a signing card's five objects: two provider certificates, the
// key's certificate, the public key and the private key. Tests search through the init, find and
// final calls, or read attributes by handle, all in the one session that the base fixture
// supplies. The key's objects are tied together by an identifier, the SHA-1 of the modulus, which
// this helper computes for the expected values. The private key depends on the login state, so
// logging out changes both search results and attribute reads.
Bytes sha1Of(const Bytes& bytes) { return digestOf(EVP_sha1(), bytes); }

// The attribute only points at the target, so the target must outlive it, and a later change to
// the target shows through the attribute.
template <typename T>
CK_ATTRIBUTE attributeOf(CK_ATTRIBUTE_TYPE type, T& target) {
    return {type, &target, sizeof target};
}

// The length starts as the room in the buffer; C_GetAttributeValue overwrites it with the value's
// length or with the unavailable mark, so an attribute must be built anew before it is reused.
CK_ATTRIBUTE bytesAttribute(CK_ATTRIBUTE_TYPE type, Bytes& bytes) {
    return {type, bytes.data(), bytes.size()};
}

const CK_ULONG unavailable = CK_UNAVAILABLE_INFORMATION;

class TokenObjects : public SigningCardModule {
protected:
    // The attribute's bytes by the two-call protocol; empty with a failure.
    Bytes read(CK_OBJECT_HANDLE hObject, CK_ATTRIBUTE_TYPE type) const {
        // A null value pointer makes the first call report only the length, which then sizes the
        // buffer for the second.
        CK_ATTRIBUTE attribute{type, nullptr, 0};
        EXPECT_EQ(CKR_OK, C_GetAttributeValue(hSession, hObject, &attribute, 1)) << std::hex << type;
        Bytes bytes(attribute.ulValueLen);
        attribute.pValue = bytes.data();
        EXPECT_EQ(CKR_OK, C_GetAttributeValue(hSession, hObject, &attribute, 1)) << std::hex << type;
        return bytes;
    }
    // Turns an attribute into a number whatever its width. A one-byte value is taken as a
    // CK_BBOOL, so CKA_TOKEN gives 1; an eight-byte CKA_MODULUS_BITS is copied whole and gives
    // 2048. The copy is capped at the size of the number, and an empty value leaves 0.
    CK_ULONG readNumber(CK_OBJECT_HANDLE hObject, CK_ATTRIBUTE_TYPE type) const {
        CK_ULONG number = 0;
        const Bytes bytes = read(hObject, type);
        std::memcpy(&number, bytes.data(), std::min(bytes.size(), sizeof number));
        return bytes.size() == sizeof(CK_BBOOL) ? bytes[0] : number;
    }
};

TEST_F(TokenObjects, SearchWithoutTemplateHandsOutEveryObjectInHandleOrder) {
    CK_OBJECT_HANDLE handles[8];
    CK_ULONG count = 0;
    EXPECT_EQ(CKR_OPERATION_NOT_INITIALIZED, C_FindObjects(hSession, handles, 8, &count));
    EXPECT_EQ(CKR_OPERATION_NOT_INITIALIZED, C_FindObjectsFinal(hSession));

    const std::vector<CK_OBJECT_HANDLE> all{rootHandle, caHandle, certificateHandle, publicKeyHandle,
                                            privateKeyHandle};
    ASSERT_EQ(CKR_OK, C_FindObjectsInit(hSession, nullptr, 0));
    // The refused second start must not disturb the running search, which the loop below then
    // reads from its beginning.
    EXPECT_EQ(CKR_OPERATION_ACTIVE, C_FindObjectsInit(hSession, nullptr, 0));
    // Two at a time: 2, 2, 1, then none, continuing where the last call stopped.
    std::vector<CK_ULONG> counts;
    std::vector<CK_OBJECT_HANDLE> found;
    // Ends at the first empty answer; the cap of 8 rounds keeps a search that never runs dry from
    // looping forever.
    do {
        ASSERT_EQ(CKR_OK, C_FindObjects(hSession, handles, 2, &count));
        counts.push_back(count);
        found.insert(found.end(), handles, handles + count);
    } while (count != 0 && counts.size() < 8);
    EXPECT_EQ((std::vector<CK_ULONG>{2, 2, 1, 0}), counts);
    EXPECT_EQ(all, found);
    EXPECT_EQ(CKR_OK, C_FindObjectsFinal(hSession));

    // Succeeds only if the final call above really closed the search, because a new one cannot
    // start while another is active.
    EXPECT_EQ(all, search({}));
}

TEST_F(TokenObjects, TemplatesSelectObjects) {
    const SigningCard& card = SigningCard::get();
    CK_OBJECT_CLASS privateKeyClass = CKO_PRIVATE_KEY;
    CK_OBJECT_CLASS certificateClass = CKO_CERTIFICATE;
    CK_OBJECT_CLASS unknownClass = 0xCE534353;
    CK_CERTIFICATE_TYPE x509 = CKC_X_509;
    Bytes keyId = sha1Of(card.modulus);
    // The templates hold pointers to the locals above, so those must stay alive and unchanged
    // until the loop has run. All attributes of a template must match: adding the key's identifier
    // to the X.509 template cuts three certificates down to one. A class that no object has gives
    // an empty result, not an error.
    const struct {
        const char* what;
        std::vector<CK_ATTRIBUTE> searchTemplate;
        std::vector<CK_OBJECT_HANDLE> found;
    } cases[] = {
        {"private key by class and identifier",
         {attributeOf(CKA_CLASS, privateKeyClass), bytesAttribute(CKA_ID, keyId)},
         {privateKeyHandle}},
        {"X.509 certificates",
         {attributeOf(CKA_CLASS, certificateClass), attributeOf(CKA_CERTIFICATE_TYPE, x509)},
         {rootHandle, caHandle, certificateHandle}},
        {"the key's certificate",
         {attributeOf(CKA_CLASS, certificateClass), attributeOf(CKA_CERTIFICATE_TYPE, x509),
          bytesAttribute(CKA_ID, keyId)},
         {certificateHandle}},
        {"an unknown class", {attributeOf(CKA_CLASS, unknownClass)}, {}},
    };
    for (const auto& row : cases) {
        EXPECT_EQ(row.found, search(row.searchTemplate)) << row.what;
    }
}

TEST_F(TokenObjects, SearchKeepsItsOwnCopyOfTheTemplate) {
    CK_OBJECT_CLASS objectClass = CKO_PRIVATE_KEY;
    CK_ATTRIBUTE searchTemplate = attributeOf(CKA_CLASS, objectClass);
    ASSERT_EQ(CKR_OK, C_FindObjectsInit(hSession, &searchTemplate, 1));
    // Changes the caller's variable between start and find. A search that still read it through
    // the pointer would now hand out certificates.
    objectClass = CKO_CERTIFICATE;
    EXPECT_EQ(std::vector<CK_OBJECT_HANDLE>{privateKeyHandle}, findAll());
    EXPECT_EQ(CKR_OK, C_FindObjectsFinal(hSession));

    // A null value with length 4 promises bytes that are not there. It is refused at the start,
    // and the final call below shows that no search was left open.
    CK_ATTRIBUTE lengthWithoutValue{CKA_CLASS, nullptr, 4};
    EXPECT_EQ(CKR_ARGUMENTS_BAD, C_FindObjectsInit(hSession, &lengthWithoutValue, 1));
    EXPECT_EQ(CKR_OPERATION_NOT_INITIALIZED, C_FindObjectsFinal(hSession));
}

TEST_F(TokenObjects, KeyObjectsCarryTheCardKey) {
    const SigningCard& card = SigningCard::get();
    // An application finds the certificate that belongs to a private key by their equal CKA_ID, so
    // the three must agree on it.
    for (const CK_OBJECT_HANDLE hObject : {publicKeyHandle, certificateHandle, privateKeyHandle}) {
        SCOPED_TRACE(testing::Message() << std::hex << hObject);
        EXPECT_EQ(sha1Of(card.modulus), read(hObject, CKA_ID));
        EXPECT_EQ(bytesOf(SigningCard::label), read(hObject, CKA_LABEL));
        EXPECT_EQ(CK_TRUE, readNumber(hObject, CKA_TOKEN));
        EXPECT_EQ(CK_FALSE, readNumber(hObject, CKA_MODIFIABLE));
    }
    // The public key has no subject to give, but the read still succeeds with length 0; read()
    // would report any other return code.
    EXPECT_EQ(Bytes(), read(publicKeyHandle, CKA_SUBJECT));
    EXPECT_EQ(2048u, readNumber(publicKeyHandle, CKA_MODULUS_BITS));
    EXPECT_EQ(card.subject, read(privateKeyHandle, CKA_SUBJECT));
    EXPECT_EQ(card.subject, read(certificateHandle, CKA_SUBJECT));
    EXPECT_EQ(card.modulus, read(privateKeyHandle, CKA_MODULUS));
    EXPECT_EQ(card.exponent, read(privateKeyHandle, CKA_PUBLIC_EXPONENT));
    EXPECT_EQ(bytesOf(card.certificate.der()), read(certificateHandle, CKA_VALUE));
    // In PKCS #11, category 1 marks the token user's own certificate and 2, expected for the
    // provider certificates, an authority's.
    EXPECT_EQ(1u, readNumber(certificateHandle, CKA_CERTIFICATE_CATEGORY));
}

TEST_F(TokenObjects, CaCertificatesCarryTheProvidersCertificates) {
    const SigningCard& card = SigningCard::get();
    const struct {
        CK_OBJECT_HANDLE hObject;
        std::string der;
        Bytes id;
    } cases[] = {
        {rootHandle, card.root.der(), {0x0A, 0x1B}},
        {caHandle, card.ca.der(), {0x78, 0x79, 0x7A}},  // "xyz" is no hex: its bytes as they stand
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << row.hObject);
        EXPECT_EQ(bytesOf(row.der), read(row.hObject, CKA_VALUE));
        EXPECT_EQ(2u, readNumber(row.hObject, CKA_CERTIFICATE_CATEGORY));
        EXPECT_EQ(36u, read(row.hObject, CKA_LABEL).size());
        EXPECT_EQ(row.id, read(row.hObject, CKA_ID));
    }
}

TEST_F(TokenObjects, LoggingOutHidesThePrivateKeyUntilTheNextLogin) {
    ASSERT_EQ(CKR_OK, C_Logout(hSession));
    EXPECT_EQ((std::vector<CK_OBJECT_HANDLE>{rootHandle, caHandle, certificateHandle, publicKeyHandle}),
              search({}));
    // Both buffers have ample room (the modulus takes 256 bytes), so only the missing login can
    // make the read fail.
    Bytes label(64), modulus(512);
    CK_ATTRIBUTE attributes[] = {bytesAttribute(CKA_LABEL, label), bytesAttribute(CKA_MODULUS, modulus)};
    EXPECT_EQ(CKR_USER_NOT_LOGGED_IN, C_GetAttributeValue(hSession, privateKeyHandle, attributes, 2));
    EXPECT_EQ(unavailable, attributes[0].ulValueLen);
    EXPECT_EQ(unavailable, attributes[1].ulValueLen);

    CK_UTF8CHAR pin[] = {'x'};
    // The length is that of the array, 1, with no terminating zero counted.
    ASSERT_EQ(CKR_OK, C_Login(hSession, CKU_USER, pin, sizeof pin));
    // The private key comes back under the same handle, so a handle kept from before the logout
    // serves again.
    EXPECT_EQ((std::vector<CK_OBJECT_HANDLE>{rootHandle, caHandle, certificateHandle, publicKeyHandle,
                                             privateKeyHandle}),
              search({}));
}

TEST_F(TokenObjects, EveryAttributeIsReadAndTheFirstFailureAnswers) {
    // Sets up three different failures between two good reads: the private exponent is sensitive,
    // one type is unknown, and 10 bytes cannot hold the 256-byte modulus. The label at index 0 and
    // the identifier at index 2 must still be filled in, the latter after a failure has already
    // occurred.
    Bytes label(64), exponent(512), id(64), unknown(8), modulus(10);
    CK_ATTRIBUTE attributes[] = {bytesAttribute(CKA_LABEL, label),
                                 bytesAttribute(CKA_PRIVATE_EXPONENT, exponent), bytesAttribute(CKA_ID, id),
                                 bytesAttribute(0x80001234, unknown), bytesAttribute(CKA_MODULUS, modulus)};
    EXPECT_EQ(CKR_ATTRIBUTE_SENSITIVE, C_GetAttributeValue(hSession, privateKeyHandle, attributes, 5));
    EXPECT_EQ(std::strlen(SigningCard::label), attributes[0].ulValueLen);
    EXPECT_EQ(bytesOf(SigningCard::label), Bytes(label.begin(), label.begin() + attributes[0].ulValueLen));
    EXPECT_EQ(20u, attributes[2].ulValueLen);
    EXPECT_EQ(sha1Of(SigningCard::get().modulus), Bytes(id.begin(), id.begin() + 20));
    for (const int unread : {1, 3, 4}) {
        EXPECT_EQ(unavailable, attributes[unread].ulValueLen) << unread;
    }

    // The same two failures in the opposite order: the return code follows the position in the
    // array, not a ranking of the errors.
    CK_ATTRIBUTE typeFirst[] = {bytesAttribute(0x80001234, unknown),
                                bytesAttribute(CKA_PRIVATE_EXPONENT, exponent)};
    EXPECT_EQ(CKR_ATTRIBUTE_TYPE_INVALID, C_GetAttributeValue(hSession, privateKeyHandle, typeFirst, 2));
}

TEST_F(TokenObjects, ObjectsRefuseChangesAndUnknownHandles) {
    Bytes label = bytesOf("renamed");
    CK_ATTRIBUTE attribute = bytesAttribute(CKA_LABEL, label);
    EXPECT_EQ(CKR_ATTRIBUTE_READ_ONLY, C_SetAttributeValue(hSession, publicKeyHandle, &attribute, 1));
    // The same change gets another answer here, because the session's read-only state is reported
    // ahead of the attribute's.
    const CK_SESSION_HANDLE readOnlySession = openSession(slotID, readOnly);
    EXPECT_EQ(CKR_SESSION_READ_ONLY, C_SetAttributeValue(readOnlySession, publicKeyHandle, &attribute, 1));
    EXPECT_EQ(bytesOf(SigningCard::label), read(publicKeyHandle, CKA_LABEL));

    Bytes buffer(64);
    // From here on this local hides the fixture's read(), so the label check above has to come
    // first.
    CK_ATTRIBUTE read = bytesAttribute(CKA_LABEL, buffer);
    EXPECT_EQ(CKR_OBJECT_HANDLE_INVALID, C_GetAttributeValue(hSession, 0x2A010101, &read, 1));
    EXPECT_EQ(CKR_OBJECT_HANDLE_INVALID, C_GetAttributeValue(hSession, 0x2A000199, &read, 1));
}

}  // namespace
