// Digests, signatures up to the token's signing step, key pairs and random numbers through the
// exported functions, on the signing card.

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "FakeSignStep.h"
#include "P11/front/Globals.h"
#include "P11/front/LibraryExports.h"
#include "P11/token/CryptoOperation.h"
#include "P11/token/Pkcs11Instance.h"
#include "P11/token/Session.h"
#include "P11/token/Slot.h"
#include "P11/trace/Log.h"
#include "SigningCardModule.h"
#include "tests/P11/trace/ScopedModuleLogging.h"

namespace {

using Bytes = SigningCard::Bytes;

Bytes sha256(const Bytes& data) { return digestOf(EVP_sha256(), data); }

// What the replaced signing step answers: 256 bytes, the length of a 2048-bit modulus.
const Bytes signature(256, FakeSignStep::signatureByte);

// The helpers call the exported functions with the session and key handles of the base class and
// pass the CK_RV on unchanged, so a test can check refusals as well as success. signStep stands in
// for the token's signing and records what reached it, which lets the tests check the exact bytes
// to be signed.
class CryptoExports : public SigningCardModule {
protected:
    CK_RV signInit(CK_MECHANISM_TYPE type, CK_OBJECT_HANDLE hKey = privateKeyHandle) {
        CK_MECHANISM mechanism{type, nullptr, 0};
        return C_SignInit(hSession, &mechanism, hKey);
    }
    CK_RV signInitPss(CK_MECHANISM_TYPE type, CK_RSA_PKCS_PSS_PARAMS pssParams,
                      CK_ULONG parameterLength = sizeof(CK_RSA_PKCS_PSS_PARAMS)) {
        // The parameters are a by-value copy that is gone when this helper returns, so C_SignInit
        // must take over what it needs and not keep the pointer. The length can be set apart from
        // the structure to claim a wrong size.
        CK_MECHANISM mechanism{type, &pssParams, parameterLength};
        return C_SignInit(hSession, &mechanism, privateKeyHandle);
    }
    // C_Sign with a buffer of `capacity` bytes; the length it answers goes to `length`.
    CK_RV sign(Bytes data, CK_ULONG capacity, CK_ULONG& length, Bytes* out = nullptr) {
        // The data is taken by value because C_Sign wants a pointer to non-const bytes.
        Bytes buffer(capacity);
        length = capacity;
        const CK_RV rv = C_Sign(hSession, data.data(), data.size(), buffer.data(), &length);
        // The whole buffer is handed out, not cut to the answered length.
        if (out != nullptr) *out = buffer;
        return rv;
    }
    CK_RV signUpdate(Bytes part) { return C_SignUpdate(hSession, part.data(), part.size()); }
    // No token of this module lists a verification mechanism, so the session is given the
    // operation that a C_VerifyInit with the public key would store.
    void startVerification(CK_MECHANISM_TYPE type) {
        // The assignment replaces an operation left by an earlier call, so cases can start one
        // after another.
        Globals::current().getPkcs11Instance()->getSlot(slotID)->getSession(hSession)->operations()->verification =
            std::make_shared<const pkcs11::CryptoOperation>(type, publicKeyHandle);
    }
    // Ends the running signature. The buffer has room for a full signature, so a failure here
    // never means a short buffer.
    CK_RV signFinal() {
        Bytes buffer(256);
        CK_ULONG length = buffer.size();
        return C_SignFinal(hSession, buffer.data(), &length);
    }

    FakeSignStep signStep;
};

TEST_F(CryptoExports, DigestsEqualOpenSsl) {
    const Bytes abc = bytesOf("abc");
    const struct {
        CK_MECHANISM_TYPE type;
        const EVP_MD* md;
    } cases[] = {{CKM_MD5, EVP_md5()},
                 {CKM_SHA_1, EVP_sha1()},
                 {CKM_SHA256, EVP_sha256()},
                 {CKM_SHA512, EVP_sha512()}};
    for (const auto& row : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << row.type);
        const Bytes expected = digestOf(row.md, abc);
        CK_MECHANISM mechanism{row.type, nullptr, 0};
        // 64 bytes hold the longest digest in the table, that of SHA-512.
        Bytes data = abc, digest(64);

        ASSERT_EQ(CKR_OK, C_DigestInit(hSession, &mechanism));
        // The second init is refused but must leave the first operation intact, since the calls
        // below go on with it.
        EXPECT_EQ(CKR_OPERATION_ACTIVE, C_DigestInit(hSession, &mechanism));
        // One byte short, for example 31 for SHA-256. The call answers the needed 32 in the same
        // variable and keeps the operation, so it can be repeated at once with the right length.
        CK_ULONG length = expected.size() - 1;
        EXPECT_EQ(CKR_BUFFER_TOO_SMALL, C_Digest(hSession, data.data(), data.size(), digest.data(), &length));
        EXPECT_EQ(expected.size(), length);
        EXPECT_EQ(CKR_OK, C_Digest(hSession, data.data(), data.size(), digest.data(), &length));
        EXPECT_EQ(expected, Bytes(digest.begin(), digest.begin() + length));
        // The successful C_Digest has ended the operation.
        EXPECT_EQ(CKR_OPERATION_NOT_INITIALIZED, C_DigestUpdate(hSession, data.data(), data.size()));

        ASSERT_EQ(CKR_OK, C_DigestInit(hSession, &mechanism));
        // Parts of one and two bytes must give the same digest as "abc" in one piece.
        EXPECT_EQ(CKR_OK, C_DigestUpdate(hSession, data.data(), 1));
        EXPECT_EQ(CKR_OK, C_DigestUpdate(hSession, data.data() + 1, 2));
        length = 0;
        // Without a buffer the call only answers the length. The operation stays open and the next
        // call finishes it.
        EXPECT_EQ(CKR_OK, C_DigestFinal(hSession, nullptr, &length));
        EXPECT_EQ(expected.size(), length);
        EXPECT_EQ(CKR_OK, C_DigestFinal(hSession, digest.data(), &length));
        EXPECT_EQ(expected, Bytes(digest.begin(), digest.begin() + length));
    }
    // A known digest that is not offered is refused at the init.
    CK_MECHANISM sha384{CKM_SHA384, nullptr, 0};
    EXPECT_EQ(CKR_MECHANISM_INVALID, C_DigestInit(hSession, &sha384));
}

TEST_F(CryptoExports, SingleSignatureHandsTheHashToTheSigningStep) {
    const Bytes data = bytesOf("document to sign");
    ASSERT_EQ(CKR_OK, signInit(CKM_SHA256_RSA_PKCS));
    CK_ULONG length = 0;
    Bytes copy = data;
    EXPECT_EQ(CKR_OK, C_Sign(hSession, copy.data(), copy.size(), nullptr, &length));
    EXPECT_EQ(256u, length);
    // Both the request for the length and a buffer of 100 bytes answer 256 and keep the operation
    // open, so the data can be passed again.
    EXPECT_EQ(CKR_BUFFER_TOO_SMALL, sign(data, 100, length));
    EXPECT_EQ(256u, length);
    // Neither of the two calls may already cause a signature.
    EXPECT_TRUE(signStep.calls().empty());

    Bytes out;
    EXPECT_EQ(CKR_OK, sign(data, 256, length, &out));
    EXPECT_EQ(256u, length);
    EXPECT_EQ(signature, out);
    ASSERT_EQ(1u, signStep.calls().size());
    const FakeSignStep::Call call = signStep.calls()[0];
    // The signing step gets the mechanism as the caller named it, but the data already hashed: 32
    // bytes of SHA-256 and not the document.
    EXPECT_EQ(CKM_SHA256_RSA_PKCS, call.mechanism);
    EXPECT_EQ(SigningCard::get().modulus, call.keyModulus);
    EXPECT_EQ(bytesOf(SigningCard::label), call.keyLabel);
    EXPECT_EQ(sha256(data), call.data);
    EXPECT_EQ(CKR_OPERATION_NOT_INITIALIZED, sign(data, 256, length));
}

TEST_F(CryptoExports, PartsAreHashedInOrder) {
    ASSERT_EQ(CKR_OK, signInit(CKM_SHA256_RSA_PKCS));
    for (const char* part : {"first ", "second ", "third"}) {
        EXPECT_EQ(CKR_OK, signUpdate(bytesOf(part)));
    }
    EXPECT_EQ(CKR_OK, signFinal());
    // The parts alone cause no signature. Only the final call reaches the signing step, once, with
    // the hash of all three.
    ASSERT_EQ(1u, signStep.calls().size());
    EXPECT_EQ(sha256(bytesOf("first second third")), signStep.calls()[0].data);
    EXPECT_EQ(CKR_OPERATION_NOT_INITIALIZED, signFinal());
}

TEST_F(CryptoExports, RawPkcs1DataMustLeavePaddingRoom) {
    CK_ULONG length = 0;
    ASSERT_EQ(CKR_OK, signInit(CKM_RSA_PKCS));
    // PKCS #1 v1.5 padding needs at least 11 bytes, so a modulus of 256 bytes leaves room for 256
    // - 11 = 245.
    const Bytes fits(245, 0x33);
    EXPECT_EQ(CKR_OK, sign(fits, 256, length));
    ASSERT_EQ(1u, signStep.calls().size());
    EXPECT_EQ(CKM_RSA_PKCS, signStep.calls()[0].mechanism);
    EXPECT_EQ(fits, signStep.calls()[0].data);

    ASSERT_EQ(CKR_OK, signInit(CKM_RSA_PKCS));
    // One byte more needs 257 in all. The refusal also ends the operation, so even data that fits
    // is turned down afterwards until a new init.
    EXPECT_EQ(CKR_DATA_LEN_RANGE, sign(Bytes(246, 0x33), 256, length));
    EXPECT_EQ(CKR_OPERATION_NOT_INITIALIZED, sign(fits, 256, length));
    EXPECT_EQ(1u, signStep.calls().size());
}

// CKM_RSA_PKCS_PSS signs a hash the caller made. One of another length than the parameters' hash is
// refused before the signing step, whether the length is asked for first or the data comes in parts,
// and the refusal ends the operation.
TEST_F(CryptoExports, ARawPssHashOfAnotherLengthThanTheParametersHashNeverReachesTheSigningStep) {
    // Each way returns the result of the call that judges the hash, so the same expected code
    // serves for all four.
    const struct {
        const char* what;
        std::function<CK_RV(Bytes)> sign;
    } ways[] = {
        {"C_Sign",
         [this](Bytes hash) {
             CK_ULONG length = 0;
             return sign(hash, 256, length);
         }},
        {"C_Sign asked for the length first",
         [this](Bytes hash) {
             CK_ULONG length = 0;
             const CK_RV asked = C_Sign(hSession, hash.data(), hash.size(), nullptr, &length);
             // The request for the length may itself refuse the hash. Its code is then the result,
             // and no second call is made.
             return asked == CKR_OK && length == 256 ? sign(hash, 256, length) : asked;
         }},
        {"C_SignUpdate in two parts and C_SignFinal",
         [this](Bytes hash) {
             // A hash of 33 bytes goes in as 16 and 17. Both parts must be accepted, because only
             // the total can show a wrong length.
             const auto half = hash.begin() + static_cast<std::ptrdiff_t>(hash.size() / 2);
             EXPECT_EQ(CKR_OK, signUpdate(Bytes(hash.begin(), half)));
             EXPECT_EQ(CKR_OK, signUpdate(Bytes(half, hash.end())));
             return signFinal();
         }},
        {"C_SignFinal asked for the length first",
         [this](Bytes hash) {
             EXPECT_EQ(CKR_OK, signUpdate(hash));
             CK_ULONG length = 0;
             const CK_RV asked = C_SignFinal(hSession, nullptr, &length);
             return asked == CKR_OK && length == 256 ? signFinal() : asked;
         }},
    };
    const CK_RSA_PKCS_PSS_PARAMS sha256{CKM_SHA256, CKG_MGF1_SHA256, 32};
    const CK_RSA_PKCS_PSS_PARAMS sha512{CKM_SHA512, CKG_MGF1_SHA512, 64};
    // Each hash is tried at its own length and one byte off. The 32 bytes under SHA-512 would be
    // right for SHA-256, so the limit has to come from the parameters and not from a fixed number.
    const struct {
        const CK_RSA_PKCS_PSS_PARAMS& pssParams;
        std::size_t length;
        CK_RV rv;
    } lengths[] = {
        {sha256, 31, CKR_DATA_LEN_RANGE}, {sha256, 32, CKR_OK}, {sha256, 33, CKR_DATA_LEN_RANGE},
        {sha512, 63, CKR_DATA_LEN_RANGE}, {sha512, 64, CKR_OK}, {sha512, 32, CKR_DATA_LEN_RANGE},
    };
    for (const auto& way : ways) {
        for (const auto& row : lengths) {
            SCOPED_TRACE(testing::Message() << way.what << ", hash 0x" << std::hex << row.pssParams.hashAlg
                                            << std::dec << ", " << row.length << " bytes");
            // The recorded calls add up over all rows, so each row compares with the count before
            // it.
            const std::size_t calls = signStep.calls().size();
            const Bytes hash(row.length, 0x48);
            ASSERT_EQ(CKR_OK, signInitPss(CKM_RSA_PKCS_PSS, row.pssParams));
            EXPECT_EQ(row.rv, way.sign(hash));
            // The operation must be over after success and refusal alike; otherwise the init of
            // the next row would answer CKR_OPERATION_ACTIVE.
            EXPECT_EQ(CKR_OPERATION_NOT_INITIALIZED, signFinal());
            if (row.rv != CKR_OK) {
                EXPECT_EQ(calls, signStep.calls().size());
                continue;
            }
            ASSERT_EQ(calls + 1, signStep.calls().size());
            EXPECT_EQ(CKM_RSA_PKCS_PSS, signStep.calls().back().mechanism);
            // The caller's hash arrives unchanged and is not hashed again.
            EXPECT_EQ(hash, signStep.calls().back().data);
        }
    }
}

TEST_F(CryptoExports, SignInitRefusesAndAValidInitFollows) {
    // All bits set, a special value that is accepted as a salt of the hash's length.
    constexpr CK_ULONG saltAsHash = ~static_cast<CK_ULONG>(0);
    const struct {
        const char* what;
        std::function<CK_RV()> init;
        CK_RV rv;
    } cases[] = {
        {"logged out",
         [this] {
             // The login is restored before returning, since the valid init after each row needs
             // it.
             EXPECT_EQ(CKR_OK, C_Logout(hSession));
             const CK_RV rv = signInit(CKM_SHA256_RSA_PKCS);
             CK_UTF8CHAR pin[] = {'x'};
             EXPECT_EQ(CKR_OK, C_Login(hSession, CKU_USER, pin, 1));
             return rv;
         },
         CKR_USER_NOT_LOGGED_IN},
        {"twice",
         [this] {
             EXPECT_EQ(CKR_OK, signInit(CKM_SHA256_RSA_PKCS));
             const CK_RV rv = signInit(CKM_SHA256_RSA_PKCS);
             // The refused second init leaves the first operation running, so it is finished here
             // to make room for the next one.
             EXPECT_EQ(CKR_OK, signFinal());
             return rv;
         },
         CKR_OPERATION_ACTIVE},
        {"public key", [this] { return signInit(CKM_SHA256_RSA_PKCS, publicKeyHandle); },
         CKR_KEY_TYPE_INCONSISTENT},
        {"unknown key", [this] { return signInit(CKM_SHA256_RSA_PKCS, 0x2A001399); }, CKR_KEY_HANDLE_INVALID},
        {"a digest", [this] { return signInit(CKM_SHA256); }, CKR_MECHANISM_INVALID},
        {"PSS parameters of 16 bytes",
         [this] {
             // The parameters themselves are valid; only the stated size is wrong.
             return signInitPss(CKM_SHA256_RSA_PKCS_PSS, {CKM_SHA256, CKG_MGF1_SHA256, 32}, 16);
         },
         CKR_MECHANISM_PARAM_INVALID},
        {"MGF of another hash",
         [this] {
             return signInitPss(CKM_SHA256_RSA_PKCS_PSS, {CKM_SHA256, CKG_MGF1_SHA1, 32});
         },
         CKR_MECHANISM_PARAM_INVALID},
        {"SHA-384",
         [this] {
             // Hash, MGF and salt length agree with each other, so the refusal is about SHA-384
             // alone.
             return signInitPss(CKM_RSA_PKCS_PSS, {CKM_SHA384, CKG_MGF1_SHA384, 48});
         },
         CKR_MECHANISM_PARAM_INVALID},
        {"SHA-1 for a SHA-256 mechanism",
         [this] {
             // These parameters are consistent too, but name another hash than the mechanism does.
             return signInitPss(CKM_SHA256_RSA_PKCS_PSS, {CKM_SHA_1, CKG_MGF1_SHA1, 20});
         },
         CKR_MECHANISM_PARAM_INVALID},
        {"salt beyond the key",
         [this] {
             // PSS needs the hash and two more bytes beside the salt, so a 256-byte modulus leaves
             // at most 256 - 32 - 2 = 222 for it. 223 is one too many.
             return signInitPss(CKM_SHA256_RSA_PKCS_PSS, {CKM_SHA256, CKG_MGF1_SHA256, 223});
         },
         CKR_MECHANISM_PARAM_INVALID},
        {"salt longer than the hash, within the key",
         [this] {
             // 222 just fits the key, but is still refused for exceeding the 32 bytes of the hash.
             return signInitPss(CKM_SHA256_RSA_PKCS_PSS, {CKM_SHA256, CKG_MGF1_SHA256, 222});
         },
         CKR_MECHANISM_PARAM_INVALID},
        {"salt as long as the hash",
         [this] {
             return signInitPss(CKM_SHA256_RSA_PKCS_PSS, {CKM_SHA256, CKG_MGF1_SHA256, saltAsHash});
         },
         CKR_OK},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(row.rv, row.init());
        if (row.rv == CKR_OK) {
            // An accepted row leaves an operation open, which would block the init below.
            EXPECT_EQ(CKR_OK, signFinal());
        }
        // Whatever the row did, a plain signature must work afterwards, so a refused init leaves
        // nothing behind in the session.
        EXPECT_EQ(CKR_OK, signInit(CKM_SHA256_RSA_PKCS));
        EXPECT_EQ(CKR_OK, signFinal());
    }
}

TEST_F(CryptoExports, NothingGatheredReachesALaterSignature) {
    CK_ULONG length = 0;
    ASSERT_EQ(CKR_OK, signInit(CKM_RSA_PKCS));
    EXPECT_EQ(CKR_OK, signUpdate(bytesOf("AAAA")));
    // C_Sign after C_SignUpdate signs only its own data, so "B" arrives and not "AAAAB".
    EXPECT_EQ(CKR_OK, sign(bytesOf("B"), 256, length));
    ASSERT_EQ(CKR_OK, signInit(CKM_RSA_PKCS));
    // A new operation starts empty: neither "AAAA" nor "B" may come before this part.
    EXPECT_EQ(CKR_OK, signUpdate(bytesOf("C")));
    EXPECT_EQ(CKR_OK, signFinal());
    ASSERT_EQ(2u, signStep.calls().size());
    EXPECT_EQ(bytesOf("B"), signStep.calls()[0].data);
    EXPECT_EQ(bytesOf("C"), signStep.calls()[1].data);

    // An error raised in the signing step must come back as the result of C_Sign.
    signStep.raises(CKR_KEY_FUNCTION_NOT_PERMITTED);
    ASSERT_EQ(CKR_OK, signInit(CKM_RSA_PKCS));
    EXPECT_EQ(CKR_KEY_FUNCTION_NOT_PERMITTED, sign(bytesOf("D"), 256, length));
    // The init succeeds only because the failed signature ended its operation.
    EXPECT_EQ(CKR_OK, signInit(CKM_RSA_PKCS));
}

TEST_F(CryptoExports, KeyPairsAreRefused) {
    CK_MECHANISM generation{CKM_RSA_PKCS_KEY_PAIR_GEN, nullptr, 0};
    CK_MECHANISM rsa{CKM_RSA_PKCS, nullptr, 0};
    CK_ULONG bits = 2048;
    // The exponent 65537, highest byte first.
    CK_BYTE publicExponent[] = {0x01, 0x00, 0x01};
    CK_BBOOL onToken = CK_TRUE, inSession = CK_FALSE;
    CK_ATTRIBUTE publicTemplate[] = {{CKA_MODULUS_BITS, &bits, sizeof bits},
                                     {CKA_PUBLIC_EXPONENT, publicExponent, sizeof publicExponent}};
    CK_ATTRIBUTE tokenKey[] = {{CKA_TOKEN, &onToken, sizeof onToken}};
    CK_ATTRIBUTE sessionKey[] = {{CKA_TOKEN, &inSession, sizeof inSession}};
    CK_OBJECT_HANDLE hPublic = 0, hPrivate = 0;
    // The requests come closer to a valid one step by step, and each gets its own code: a signing
    // mechanism, a missing template with a count of 2, a private key that would live only in the
    // session. The last one is correct in all of this and is still refused as not supported.
    EXPECT_EQ(CKR_MECHANISM_INVALID,
              C_GenerateKeyPair(hSession, &rsa, publicTemplate, 2, tokenKey, 1, &hPublic, &hPrivate));
    EXPECT_EQ(CKR_ARGUMENTS_BAD,
              C_GenerateKeyPair(hSession, &generation, nullptr, 2, tokenKey, 1, &hPublic, &hPrivate));
    EXPECT_EQ(CKR_ATTRIBUTE_VALUE_INVALID, C_GenerateKeyPair(hSession, &generation, publicTemplate, 2,
                                                             sessionKey, 1, &hPublic, &hPrivate));
    EXPECT_EQ(CKR_FUNCTION_NOT_SUPPORTED,
              C_GenerateKeyPair(hSession, &generation, publicTemplate, 2, tokenKey, 1, &hPublic, &hPrivate));
}

// Lengths near the top of CK_ULONG, as a careless or hostile application may pass them: the room
// the mechanism needs in the modulus is compared without a sum that wraps round and lets them pass.
TEST_F(CryptoExports, ALengthNearTheTopIsOutOfRange) {
    const CK_ULONG nearTop = ~static_cast<CK_ULONG>(0) - 5;  // plus 11 is 5
    // Only 16 bytes exist behind the huge length, so the refusal has to come before the data is
    // read.
    Bytes data(16, 0x44), out(256);
    const struct {
        const char* what;
        // The start is separate from the call because ASSERT_EQ needs a function without a result.
        // The second signing row can start only if the refusal in the first has ended its
        // operation.
        std::function<void()> start;
        // For CKM_RSA_PKCS a wrapped sum of 5 would pass as less than the 256 bytes of the
        // modulus. The CKM_RSA_X_509 row passes the largest CK_ULONG itself.
        std::function<CK_RV()> call;
    } cases[] = {
        {"C_Sign", [&] { ASSERT_EQ(CKR_OK, signInit(CKM_RSA_PKCS)); },
         [&] {
             CK_ULONG length = out.size();
             return C_Sign(hSession, data.data(), nearTop, out.data(), &length);
         }},
        {"C_SignUpdate", [&] { ASSERT_EQ(CKR_OK, signInit(CKM_RSA_PKCS)); },
         [&] { return C_SignUpdate(hSession, data.data(), nearTop); }},
        {"C_Verify", [&] { startVerification(CKM_RSA_PKCS); },
         [&] { return C_Verify(hSession, data.data(), nearTop, out.data(), out.size()); }},
        {"C_VerifyUpdate", [&] { startVerification(CKM_RSA_PKCS); },
         [&] { return C_VerifyUpdate(hSession, data.data(), nearTop); }},
        {"C_VerifyUpdate, CKM_RSA_X_509", [&] { startVerification(CKM_RSA_X_509); },
         [&] { return C_VerifyUpdate(hSession, data.data(), ~static_cast<CK_ULONG>(0)); }},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.what);
        row.start();
        EXPECT_EQ(CKR_DATA_LEN_RANGE, row.call());
    }
    EXPECT_TRUE(signStep.calls().empty());
}

// An encryption in place hands the module its plaintext as the output buffer, which the entry line
// would otherwise show.
TEST_F(CryptoExports, AnOutputBufferThatHoldsTheInputIsNotTraced) {
    const ScopedModuleLogging logging;
    const Bytes plaintext = bytesOf("plaintext that never reaches the trace");
    const struct {
        const char* what;
        std::size_t outputAt;  // in a buffer that holds the plaintext followed by filler bytes
        bool shown;
    } cases[] = {
        {"in place", 0, false},
        {"starting inside the input", 8, false},
        {"after the input", plaintext.size(), true},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.what);
        Bytes buffer = plaintext;
        // The plaintext has 38 bytes, so the buffer has 70. Even the output that starts right
        // after the plaintext keeps its 32 bytes inside it.
        buffer.resize(plaintext.size() + 32, 0x5A);
        CK_BYTE* output = buffer.data() + row.outputAt;
        CK_ULONG outputLength = 32;
        const std::string trace = traceOf([&] {
            // No encryption was started, so the call fails, but its entry line is written all the
            // same. The buffer also stays as it was, which is why the expected text can be made
            // from it afterwards.
            EXPECT_EQ(CKR_OPERATION_NOT_INITIALIZED,
                      C_Encrypt(hSession, buffer.data(), plaintext.size(), output, &outputLength));
        });
        std::string outputShown;
        Log::toString(output, 4, outputShown);
        // The search text has no closing bracket, so it matches on the first four bytes however
        // many are shown.
        EXPECT_EQ(row.shown, trace.find("C_Encrypt pEncryptedData size:[32] buffer:[" + outputShown) !=
                                 std::string::npos)
            << trace;
        // Every run of four bytes is looked for, so a piece from the middle of the plaintext would
        // be found too. Adding to the index instead of subtracting from the size keeps the
        // unsigned comparison from wrapping.
        for (std::size_t at = 0; at + 4 <= plaintext.size(); ++at) {
            std::string plaintextShown;
            Log::toString(plaintext.data() + at, 4, plaintextShown);
            ASSERT_EQ(std::string::npos, trace.find(plaintextShown)) << plaintextShown << "\n" << trace;
        }
        EXPECT_EQ(!row.shown, trace.find("C_Encrypt pEncryptedData size:[32] buffer:[holds pData, not shown]\n") !=
                                  std::string::npos)
            << trace;
    }
}

TEST_F(CryptoExports, VerificationAndEncryptionAreNotOffered) {
    // C_SignInit accepts the first two in the tests above, so a mechanism is judged together with
    // its use and not by itself.
    for (const CK_MECHANISM_TYPE type : {CKM_RSA_PKCS, CKM_SHA256_RSA_PKCS, CKM_RSA_X_509}) {
        CK_MECHANISM mechanism{type, nullptr, 0};
        EXPECT_EQ(CKR_MECHANISM_INVALID, C_VerifyInit(hSession, &mechanism, publicKeyHandle));
        EXPECT_EQ(CKR_MECHANISM_INVALID, C_EncryptInit(hSession, &mechanism, publicKeyHandle));
        EXPECT_EQ(CKR_MECHANISM_INVALID, C_DecryptInit(hSession, &mechanism, privateKeyHandle));
    }
}

TEST_F(CryptoExports, RandomBytesDifferAndNeitherSeedNorRandomReachesTheTrace) {
    const ScopedModuleLogging logging;
    Bytes first(32), second(32);
    Bytes seed = bytesOf("distinctive seed text 0123456789");
    std::string trace = traceOf([&] {
        EXPECT_EQ(CKR_OK, C_SeedRandom(hSession, seed.data(), seed.size()));
        EXPECT_EQ(CKR_OK, C_GenerateRandom(hSession, first.data(), first.size()));
        EXPECT_EQ(CKR_OK, C_GenerateRandom(hSession, second.data(), second.size()));
    });
    EXPECT_NE(first, second);
    std::string shown;
    for (const Bytes* bytes : {&seed, &first, &second}) {
        // Four bytes in the trace's own notation are enough, since a longer dump would contain
        // them as well.
        Log::toString(bytes->data(), 4, shown);
        EXPECT_EQ(std::string::npos, trace.find(shown)) << shown << "\n" << trace;
    }
    // The result is followed directly by the exit line, and no "In" line appears, so the seed's
    // arguments have no section in the trace.
    EXPECT_NE(std::string::npos, trace.find("C_SeedRandom CKR_OK\nExit: C_SeedRandom\n")) << trace;
    EXPECT_EQ(std::string::npos, trace.find("In: C_SeedRandom")) << trace;
}

// The first handle shows only where the array has one: an array of no elements may end where the
// application's memory ends.
TEST_F(CryptoExports, FindObjectsTracesItsArgumentsAsGiven) {
    const ScopedModuleLogging logging;
    // The handle and maximum are expected as printf's # flag writes them: it puts 0x before a
    // number but not before zero, so 2 shows as 0x2 and 0 as 00.
    const struct {
        CK_ULONG maxObjectCount;
        const char* shownMaximum;
        const char* shownHandle;
    } cases[] = {{2, "0x2", "0x000011"}, {0, "00", "00000000"}};
    for (const auto& row : cases) {
        SCOPED_TRACE(row.maxObjectCount);
        ASSERT_EQ(CKR_OK, C_FindObjectsInit(hSession, nullptr, 0));
        // The handle and the count are set before the call so that the trace has known values to
        // show. The count of 7 is expected in both the "In" and the "Out" part.
        CK_OBJECT_HANDLE handles[2] = {0x11, 0};
        CK_ULONG count = 7;
        const std::string trace =
            traceOf([&] { EXPECT_EQ(CKR_OK, C_FindObjects(hSession, handles, row.maxObjectCount, &count)); });
        // Ends the search so that the next row can start its own.
        ASSERT_EQ(CKR_OK, C_FindObjectsFinal(hSession));
        char sessionLine[64];
        std::snprintf(sessionLine, sizeof sessionLine, "C_FindObjects  hSession [%#08x]",
                      static_cast<unsigned>(hSession));
        const std::string handleLine = std::string("phObject [") + row.shownHandle + "]";
        const std::vector<std::string> lines{
            "Enter: C_FindObjects",
            "In: C_FindObjects",
            sessionLine,
            "C_FindObjects  " + handleLine,
            "C_FindObjects  ulMaxObjectCount [" + std::string(row.shownMaximum) + "]",
            "C_FindObjects  pulObjectCount [0x7]",
            "C_FindObjects CKR_OK",
            "Out: C_FindObjects",
            "C_FindObjects " + handleLine,
            "C_FindObjects pulObjectCount [0x7]",
            "Exit: C_FindObjects",
        };
        std::size_t from = 0;
        for (const std::string& line : lines) {
            // Each search starts where the last line was found, so the lines must come in this
            // order while others may stand between them. The added line break keeps a longer line
            // from matching by its beginning.
            from = trace.find(line + "\n", from);
            ASSERT_NE(std::string::npos, from) << line << "\n" << trace;
        }
    }
}

}  // namespace
