// The token's objects and local public-key operations on cards made here, without a repository:
// the run file exists, which is all a token asks of the repository.

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "P11/profile/ProfileTavrel.h"
#include "P11/token/Slot.h"
#include "P11/token/SlotIdManager.h"
#include "P11/token/Token.h"
#include "SigningCard.h"
#include "core/Pkcs11Exception.h"
#include "repostandin/CardNodes.h"
#include "repostandin/TempHome.h"
#include "tests/P11/trace/ScopedModuleLogging.h"

namespace {

using Bytes = SigningCard::Bytes;
using pkcs11::Token;

// Runs the call and gives back the code carried by its Pkcs11Exception, or CKR_OK when it returns
// normally. An exception of another type is not caught here and so fails the test, rather than
// passing for a return code.
CK_RV failureOf(const std::function<void()>& call) {
    try {
        call();
        return CKR_OK;
    } catch (const pkcs11::Pkcs11Exception& e) {
        return e.getError();
    }
}

// Builds slots and tokens over in-memory card records. The constructor writes the run file before
// a test body or a derived fixture can build a token, since building one needs that file.
class TokenObjectsUnit : public testing::Test {
protected:
    TokenObjectsUnit() { home.writeRunFile(::getpid(), 1, 2); }

    // A slot over the card with its token built, and a read-write session on it.
    std::shared_ptr<pkcs11::Slot> slotOf(const CardData& card) {
        // The slot is refreshed before the session is added, so the session belongs to a slot
        // whose token is there. hSession is overwritten by each call, so findAll works only with
        // the slot made last.
        auto slot =
            std::make_shared<pkcs11::Slot>(std::make_shared<pkcs11::Device>("R", card), manager, slotMutex);
        slot->refreshSlot();
        hSession = slot->addSession(slot->getSlotId(), true);
        return slot;
    }
    std::vector<CK_OBJECT_HANDLE> findAll(pkcs11::Slot& slot) const {
        // An empty template matches every object. The search must be ended afterwards, or the
        // session could not start another one.
        slot.findObjectsInit(hSession, nullptr, 0);
        // Room for 512 handles is enough for the largest card here, which has 257 objects; a
        // larger one would be cut off at 512 without an error.
        std::vector<CK_OBJECT_HANDLE> handles(512);
        CK_ULONG count = 0;
        slot.findObjects(hSession, handles.data(), handles.size(), &count);
        handles.resize(count);
        slot.findObjectsFinal(hSession);
        return handles;
    }

    TempHome home;
    std::shared_ptr<pkcs11::SlotIdManager> manager = std::make_shared<pkcs11::SlotIdManager>();
    // A mutex cannot be copied, so the slots refer to this one. It has to outlive them, which
    // holds because slots are locals of a test or members of a derived fixture, and both go before
    // the members of this class.
    boost::mutex slotMutex;
    CK_SESSION_HANDLE hSession = 0;
};

// A handle is put together from the device byte, the kind of object and a running index: 0x85,
// 0x0001 and 0x01 for the first certificate. As 0x85 has its top bit set, widening the 32-bit
// value to 64 bits fills the upper half with ones, and isToken must still accept the result.
TEST_F(TokenObjectsUnit, HandlesOfAHighDeviceByteHaveTheirUpperBitsSet) {
    const auto slot = slotOf(SigningCard::get().record(0x85));
    const std::vector<CK_OBJECT_HANDLE> handles = findAll(*slot);
    ASSERT_EQ(5u, handles.size());
    EXPECT_EQ(0xFFFFFFFF85000101, handles[0]);
    EXPECT_EQ(0xFFFFFFFF85001305, handles[4]);
    EXPECT_TRUE(Token::isToken(handles[0]));
}

TEST_F(TokenObjectsUnit, AHandleTakenAfterTheIndexWrapsMakesWayForTheNextFreeOne) {
    // 254 CA certificates take the indexes 1 to 254 and the public key 255; then the index wraps to
    // the number of keys plus one, so the key's certificate meets taken handles up to 255.
    CardData card = SigningCard::get().record(0x2A);
    card.caCertificates.clear();
    // The identifiers repeat after ten certificates, "01" to "09" and "00", yet each certificate
    // keeps a handle of its own, because handles come from the index and not from the identifier.
    for (unsigned seed = 1; seed <= 254; ++seed) {
        card.caCertificates.push_back({"0" + std::to_string(seed % 10), "CA", CardNodes::bytes(40, seed)});
    }
    const auto slot = slotOf(card);
    const std::vector<CK_OBJECT_HANDLE> handles = findAll(*slot);
    ASSERT_EQ(257u, handles.size());
    // The handles come back in ascending order, not in the order of creation: the key's
    // certificate was added after the public key but stands before it. Its search passes
    // 0x2A000102 to 0x2A0001FE, which the CA certificates hold, and ends at 0x2A0001FF. The public
    // key has index 255 too, but its kind is 02, so the two do not collide.
    EXPECT_EQ(0x2A0001FEu, handles[253]);
    EXPECT_EQ(0x2A0001FFu, handles[254]);  // the key's certificate
    EXPECT_EQ(0x2A0002FFu, handles[255]);  // the public key
    EXPECT_EQ(0x2A001302u, handles[256]);  // the private key
    const auto certificate = std::dynamic_pointer_cast<pkcs11::X509PubKeyCertObject>(
        slot->getToken(slot->getSlotId())->getObject(0x2A0001FF));
    // Proves that the handle found after the wrap leads to the key's own certificate and not to
    // one of the CA certificates.
    ASSERT_TRUE(certificate);
    EXPECT_EQ(bytesOf(SigningCard::get().certificate.der()), certificate->m_pValue->ToVector());
}

TEST_F(TokenObjectsUnit, ACaIdentifierThatIsNoHexIsTakenAsItStands) {
    CardData card = SigningCard::get().record(0x2A);
    // The four entries cover valid hex with blanks and a line end, letters that are no hex, blanks
    // alone, and an odd number of digits. They replace the card's own CA certificates, so they get
    // the indexes 1 to 4 in this order.
    card.caCertificates = {{" 0a 1B\r\n", "CA", {}}, {"xyz", "CA", {}}, {" \t", "CA", {}}, {"0a1", "CA", {}}};
    const ScopedModuleLogging logging;
    std::unique_ptr<Token> token;
    // The token is built inside the traced call because the messages are written during its
    // construction.
    const std::string trace = traceOf([&] {
        token = std::make_unique<Token>(nullptr, std::make_shared<pkcs11::Device>("R", card),
                                        std::make_unique<pkcs11::ProfileTavrel>(card));
    });
    const struct {
        CK_OBJECT_HANDLE hObject;
        Bytes id;
    } cases[] = {
        {0x2A000101, {0x0A, 0x1B}},
        {0x2A000102, bytesOf("xyz")},
        {0x2A000103, {}},
        {0x2A000104, bytesOf("0a1")},
    };
    for (const auto& row : cases) {
        const auto certificate =
            std::dynamic_pointer_cast<pkcs11::X509PubKeyCertObject>(token->getObject(row.hObject));
        // An identifier of blanks alone must still give an m_pId, one that holds no bytes, so the
        // pointer is checked for that row as well.
        ASSERT_TRUE(certificate && certificate->m_pId) << std::hex << row.hObject;
        EXPECT_EQ(row.id, certificate->m_pId->ToVector()) << std::hex << row.hObject;
    }
    for (const char* id : {"xyz", "0a1"}) {
        // The placeholders stay in the logged text as they are, and the values follow after two
        // spaces.
        const std::string lines =
            std::string(
                "Error: [Token::syncRootCert] error decoding CAcert ID: %s  invalid hex "
                "text\nError: [Token::syncRootCert] using raw form of ID: [%s]  ") +
            id + "\n";
        EXPECT_NE(std::string::npos, trace.find(lines)) << trace;
    }
}

TEST_F(TokenObjectsUnit, ClearingDeletesTheObjectsAndTheProfileAndKeepsTheDevice) {
    const auto device = std::make_shared<pkcs11::Device>("R", SigningCard::get().record(0x2A));
    auto token =
        std::make_unique<Token>(nullptr, device, std::make_unique<pkcs11::ProfileTavrel>(*device->getCardData()));
    // A call still holds the first certificate; nothing holds the second.
    const std::shared_ptr<pkcs11::StorageObject> held = token->getObject(0x2A000101);
    // A weak pointer sees whether the object is destroyed without keeping it alive itself.
    const std::weak_ptr<pkcs11::StorageObject> unheld = token->getObject(0x2A000102);
    ASSERT_FALSE(unheld.expired());

    token->clear();
    EXPECT_TRUE(unheld.expired());
    // Clearing drops the token's references only, so a call that already holds an object can go on
    // reading it, while a new lookup of the same handle fails.
    EXPECT_EQ(CKO_CERTIFICATE, held->getClass());
    for (const CK_OBJECT_HANDLE hObject : {0x2A000101ul, 0x2A000102ul}) {
        EXPECT_EQ(CKR_OBJECT_HANDLE_INVALID, failureOf([&] { token->getObject(hObject); })) << hObject;
    }
    CK_ULONG count = 0;
    EXPECT_EQ(CKR_TOKEN_NOT_PRESENT, failureOf([&] { token->getMechanismList(nullptr, &count); }));
    EXPECT_EQ(CKR_TOKEN_NOT_PRESENT, failureOf([&] { token->isValidMechanism(CKM_SHA256_RSA_PKCS, CKF_SIGN); }));
    // The two owners are the local variable and the token, which gives up its share only when it
    // is destroyed itself.
    EXPECT_EQ(2, device.use_count());
    token.reset();
    EXPECT_EQ(1, device.use_count());
}

TEST_F(TokenObjectsUnit, RandomNumbersNeedTheSessionsToken) {
    const auto slot = slotOf(SigningCard::get().record(0x2A));
    // The session is opened for the next slot identifier, which has no token, although it is kept
    // by the same slot object.
    const CK_SESSION_HANDLE withoutToken = slot->addSession(slot->getSlotId() + 1, true);
    CK_BYTE bytes[8] = {};
    EXPECT_EQ(CKR_TOKEN_NOT_PRESENT,
              failureOf([&] { slot->generateRandom(withoutToken, bytes, sizeof bytes); }));
    EXPECT_EQ(CKR_TOKEN_NOT_PRESENT, failureOf([&] { slot->seedRandom(withoutToken, bytes, sizeof bytes); }));
    // Must come before the successful call below, which may fill the buffer: the zeros show that
    // the refused calls wrote nothing.
    EXPECT_EQ(Bytes(8, 0), Bytes(bytes, bytes + 8));
    EXPECT_EQ(CKR_OK, failureOf([&] { slot->generateRandom(hSession, bytes, sizeof bytes); }));
}

class LocalKeyOperations : public TokenObjectsUnit {
protected:
    // The base class is complete by now, so the run file exists and slotOf may set hSession. The
    // token is taken from the slot, which is why slot is declared before it.
    LocalKeyOperations()
        : slot(slotOf(SigningCard::get().record(0x2A))), token(slot->getToken(slot->getSlotId())) {}

    // What the token answers for a verification with its public key.
    CK_RV verify(CK_MECHANISM_TYPE mechanism, const Bytes& data, const Bytes& signature,
                 const pkcs11::StorageObject* key = nullptr) {
        core::u1Array dataArray(data), signatureArray(signature);
        // Without a key of the test's own, the card's public key is used. The pointer from
        // publicKey() stays valid because the temporary owner lives until the whole call has
        // ended.
        return failureOf(
            [&] { token->verify(key ? key : publicKey().get(), &dataArray, mechanism, &signatureArray); });
    }
    // Index 3, because the card's two CA certificates come first with 1 and 2; 02 is the kind of a
    // public key.
    std::shared_ptr<pkcs11::StorageObject> publicKey() const { return token->getObject(0x2A000203); }

    const std::shared_ptr<pkcs11::Slot> slot;
    const std::shared_ptr<Token> token;
};

TEST_F(LocalKeyOperations, VerifiesPkcs1SignaturesOfTheCardKey) {
    const SigningCard& card = SigningCard::get();
    const Bytes message = bytesOf("signed text");
    const Bytes sha256 = digestOf(EVP_sha256(), message);
    const Bytes sha512 = digestOf(EVP_sha512(), message);
    const Bytes signature = card.key.sign(0x40, sha256);

    // Both keys are wrong in one respect only: a modulus of 384 bytes with the usual exponent
    // 65537, and the card's modulus with an exponent of 257 bytes, one more than the modulus has.
    auto longKey = std::make_shared<pkcs11::Pkcs11ObjectKeyPublicRSA>();
    longKey->m_pModulus = std::make_shared<core::u1Array>(Bytes(384, 0xC1));
    longKey->m_pPublicExponent = std::make_shared<core::u1Array>(Bytes{1, 0, 1});
    auto longExponent = std::make_shared<pkcs11::Pkcs11ObjectKeyPublicRSA>();
    longExponent->m_pModulus = std::make_shared<core::u1Array>(card.modulus);
    longExponent->m_pPublicExponent = std::make_shared<core::u1Array>(Bytes(257, 1));

    // The token is handed the digest, not the message, even for a mechanism that names a hash.
    EXPECT_EQ(CKR_OK, verify(CKM_SHA256_RSA_PKCS, sha256, signature));
    // The signature is genuine for its SHA-512 digest, but the mechanism asks for SHA-256.
    EXPECT_EQ(CKR_SIGNATURE_INVALID, verify(CKM_SHA256_RSA_PKCS, sha512, card.key.sign(0x42, sha512)));
    EXPECT_EQ(CKR_SIGNATURE_INVALID,
              verify(CKM_SHA256_RSA_PKCS, digestOf(EVP_sha256(), bytesOf("other")), signature));
    EXPECT_EQ(CKR_SIGNATURE_LEN_RANGE,
              verify(CKM_SHA256_RSA_PKCS, sha256, Bytes(signature.begin() + 1, signature.end())));
    // The modulus has the right length for a signature, but an RSA signature must be a number
    // below it.
    EXPECT_EQ(CKR_SIGNATURE_INVALID, verify(CKM_SHA256_RSA_PKCS, sha256, card.modulus));
    // The signature is as long as this modulus, so its length cannot be the reason for the
    // refusal.
    EXPECT_EQ(CKR_KEY_SIZE_RANGE, verify(CKM_SHA256_RSA_PKCS, sha256, Bytes(384, 1), longKey.get()));
    EXPECT_EQ(CKR_KEY_SIZE_RANGE, verify(CKM_SHA256_RSA_PKCS, sha256, signature, longExponent.get()));
    // PKCS #1 padding takes at least 11 bytes, which leaves 256 - 11 = 245 for the data; 246 is
    // the first length too many.
    EXPECT_EQ(CKR_DATA_LEN_RANGE, verify(CKM_RSA_PKCS, Bytes(246, 1), signature));
    EXPECT_EQ(CKR_MECHANISM_INVALID, verify(CKM_SHA256_RSA_PKCS_PSS, sha256, signature));
}

TEST_F(LocalKeyOperations, EncryptsForTheCardKey) {
    const SigningCard& card = SigningCard::get();
    core::u1Array data(bytesOf("secret message"));
    Bytes cipherText(256);
    token->encrypt(publicKey().get(), &data, CKM_RSA_PKCS, cipherText.data());

    // The padding is random, so the cipher text differs from run to run and can be checked only by
    // decrypting it with the private key.
    const fake::EvpPkeyCtxPtr context(EVP_PKEY_CTX_new(card.key.get(), nullptr));
    ASSERT_TRUE(context && EVP_PKEY_decrypt_init(context.get()) > 0);
    ASSERT_GT(EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING), 0);
    Bytes plainText(256);
    // Goes in as the room in the buffer and comes out as the length of the text, here 14.
    std::size_t length = plainText.size();
    ASSERT_GT(
        EVP_PKEY_decrypt(context.get(), plainText.data(), &length, cipherText.data(), cipherText.size()), 0);
    plainText.resize(length);
    EXPECT_EQ(bytesOf("secret message"), plainText);

    // Unpadded RSA needs a number below the modulus, so the modulus itself is the smallest value
    // refused.
    core::u1Array notBelowModulus(card.modulus), tooLong(Bytes(246, 1));
    Bytes untouched(256, 0xEE);
    EXPECT_EQ(CKR_DATA_INVALID, failureOf([&] {
                  token->encrypt(publicKey().get(), &notBelowModulus, CKM_RSA_X_509, untouched.data());
              }));
    EXPECT_EQ(CKR_DATA_LEN_RANGE, failureOf([&] {
                  token->encrypt(publicKey().get(), &tooLong, CKM_RSA_PKCS, untouched.data());
              }));
    // A refused encryption leaves the caller's buffer as it was.
    EXPECT_EQ(Bytes(256, 0xEE), untouched);
}

}  // namespace
