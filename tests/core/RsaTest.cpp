/*
 * Tests the RSA block operations and the padded encryption built on them. Inputs go through run(),
 * which hands back the status together with the output, and results are compared with published
 * vectors, with OpenSSL, or with plain arithmetic on a key small enough to try every value.
 * Failure cases check the status, and several also check that the output buffer was not written.
 * Keys come from the fixtures, some with their primes in swapped order, which must not change any
 * result.
 */
#include <gtest/gtest.h>
#include <openssl/rsa.h>

#include <random>

#include "RandomBytes.h"
#include "RsaFixtures.h"
#include "core/r_random.h"
#include "core/rsa.h"

using Bytes = std::vector<std::uint8_t>;

namespace {

// PKCS#1 v2.1 test vectors, example 1.
const char* const Example1Modulus =
    "a56e4a0e701017589a5187dc7ea841d156f2ec0e36ad52a44dfeb1e61f7ad991d8c51056ffedb162b4c0f283a12a88a394dff526"
    "ab7291"
    "cbb307ceabfce0b1dfd5cd9508096d5b2b8b6df5d671ef6377c0921cb23c270a70e2598e6ff89d19f105acc2d3f0cb35f29280e1"
    "386b6f"
    "64c4ef22e1e1f20d0ce8cffb2249bd9a2137";
const char* const Example1Signature17 =
    "370cb9839ae6074f84b2acd6e6f6b7921b4b523463757f6446716140c4e6c0e75bec6ad0197ebfa86bf46d094f5f6cd36dca3a5c"
    "c73c8b"
    "bb70e2c7c9ab5d964ec8e3dfde481b4a1beffd01b4ad15b31ae7aebb9b70344a9411083165fdf9c3754bbb8b94dd34bd4813dfad"
    "a1f693"
    "7de4267d5597ca09a31e83d7f1a79dd19b5e";
const char* const Sha1DigestInfo = "3021300906052b0e03021a05000414823c99f2d9aa8e8fdf2fca152ef8379cfeb1d304";

// After a success output holds just the bytes the operation reported; after a failure it is the
// whole marker buffer, ready for untouched().
struct Result {
    int status;
    Bytes output;
};

// Runs one operation into a buffer pre-filled with a marker, so that "nothing written" shows.
template <typename Key, typename Operation>
Result run(Operation operation, const Bytes& input, const Key& key) {
    Result result{0, Bytes(MAX_RSA_MODULUS_LEN + 16, 0xA5)};
    // An operation that succeeds without setting the length would yield 57005 bytes, which no
    // comparison below accepts.
    unsigned int length = 0xDEAD;
    result.status =
        operation(result.output.data(), &length, input.data(), static_cast<unsigned int>(input.size()), &key);
    // Trimmed on success only, so that after a failure the entire buffer can still be searched for
    // writes.
    if (result.status == 0) result.output.resize(length);
    return result;
}

Result publicBlock(const Bytes& input, const R_RSA_PUBLIC_KEY& key) {
    return run(RSAPublicBlock, input, key);
}
Result privateBlock(const Bytes& input, const R_RSA_PRIVATE_KEY& key) {
    return run(RSAPrivateBlock, input, key);
}

bool untouched(const Bytes& buffer) {
    for (const auto byte : buffer)
        if (byte != 0xA5) return false;
    return true;
}

// The key stores its modulus in the first (bits + 7) / 8 bytes of a larger field, so only those
// are taken.
Bytes modulusOf(const R_RSA_PUBLIC_KEY& key) { return Bytes(key.modulus, key.modulus + (key.bits + 7) / 8); }

// Applies the public exponent without any padding. OpenSSL then wants input exactly as long as the
// modulus, so the caller has to add leading zeros.
Bytes opensslRawPublic(EVP_PKEY* key, const Bytes& input) {
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new(key, nullptr),
                                                                    EVP_PKEY_CTX_free);
    EXPECT_EQ(EVP_PKEY_encrypt_init(ctx.get()), 1);
    EXPECT_EQ(EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_NO_PADDING), 1);
    size_t length = 0;
    // With a null output the call only reports the size needed; the second call writes the bytes
    // and sets length to the count written.
    EXPECT_EQ(EVP_PKEY_encrypt(ctx.get(), nullptr, &length, input.data(), input.size()), 1);
    Bytes out(length);
    EXPECT_EQ(EVP_PKEY_encrypt(ctx.get(), out.data(), &length, input.data(), input.size()), 1);
    out.resize(length);
    return out;
}

// With no digest chosen, OpenSSL's sign operation pads the input as it stands with type 1 padding
// and applies the private exponent. This padding has no random part, so the results can be
// compared byte for byte.
Bytes opensslType1PrivateEncrypt(EVP_PKEY* key, const Bytes& input) {
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new(key, nullptr),
                                                                    EVP_PKEY_CTX_free);
    EXPECT_EQ(EVP_PKEY_sign_init(ctx.get()), 1);
    EXPECT_EQ(EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING), 1);
    size_t length = 0;
    EXPECT_EQ(EVP_PKEY_sign(ctx.get(), nullptr, &length, input.data(), input.size()), 1);
    Bytes out(length);
    EXPECT_EQ(EVP_PKEY_sign(ctx.get(), out.data(), &length, input.data(), input.size()), 1);
    out.resize(length);
    return out;
}

// A toy key, n = 53 * 61 = 3233 (12 bits): the second prime is the larger one.
R_RSA_PRIVATE_KEY toyPrivateKey() {
    // The values follow from the primes: 17 * 2753 = 46801 = 15 * 3120 + 1, where 3120 is 52 * 60.
    // Further, 2753 mod 52 is 49 (31), 2753 mod 60 is 53 (35), and 61 * 20 mod 53 is 1, which
    // gives the coefficient 14.
    return fixtures::privateKey({{"n", "0ca1"},
                                 {"e", "11"},
                                 {"d", "0ac1"},
                                 {"p", "35"},
                                 {"q", "3d"},
                                 {"dP", "31"},
                                 {"dQ", "35"},
                                 {"qInv", "14"}});
}

// Plain repeated multiplication, slow but easy to trust as a reference. Reducing at each step
// keeps the product within 64 bits.
unsigned int powMod(unsigned int base, unsigned int exponent, unsigned int modulus) {
    unsigned long long result = 1;
    for (unsigned int i = 0; i < exponent; ++i) result = result * base % modulus;
    return static_cast<unsigned int>(result);
}

}  // namespace

TEST(RSAPublicBlock, OpensPkcs1ExampleSignatureToItsBlock) {
    const auto key = fixtures::publicKey(Example1Modulus, "010001");
    ASSERT_EQ(key.bits, 1024u);
    const Result block = publicBlock(testhex::bytes(Example1Signature17), key);
    ASSERT_EQ(block.status, 0);
    // The block fills the 128 bytes of the modulus: 2 for 00 01, 90 of FF, one 00 and the 35 bytes
    // of the digest info.
    EXPECT_EQ(testhex::hex(block.output), "0001" + std::string(180, 'f') + "00" + Sha1DigestInfo);

    // The same input through the decrypting call must come back without the padding.
    const Result message = run(RSAPublicDecrypt, testhex::bytes(Example1Signature17), key);
    ASSERT_EQ(message.status, 0);
    EXPECT_EQ(testhex::hex(message.output), Sha1DigestInfo);
}

TEST(RSAPublicBlock, EdgeInputsAndKeys) {
    const auto key = fixtures::publicKey(Example1Modulus, "010001");
    const Bytes n = modulusOf(key);
    Bytes nMinusOne = n;
    --nMinusOne.back();  // n is odd
    const auto toy = fixtures::publicKey("0ca1", "11");
    auto oversized = key;
    oversized.bits = 2049;

    struct Case {
        const char* name;
        Bytes input;
        R_RSA_PUBLIC_KEY key;
        int status;
        std::string output;
    };
    // The expected values can be worked out by hand. One stays one and is written with 127 zero
    // bytes before it; n - 1 stands for -1, so an odd power returns it unchanged; and 65^17 mod
    // 3233 is 2790, or 0ae6. The 129 zero bytes are numerically below the modulus but must be
    // refused for their length.
    const Case cases[] = {
        {"input equal to the modulus", n, key, R_ERROR_DATA, ""},
        {"one", Bytes{1}, key, 0, std::string(254, '0') + "01"},
        {"modulus minus one, odd exponent", nMinusOne, key, 0, testhex::hex(nMinusOne)},
        {"toy key", Bytes{0x00, 0x41}, toy, 0, "0ae6"},
        {"input one byte longer than the modulus", Bytes(129, 0), key, R_ERROR_LENGTH, ""},
        {"key of 2049 bits", Bytes{1}, oversized, R_ERROR_LENGTH, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Result result = publicBlock(c.input, c.key);
        EXPECT_EQ(result.status, c.status);
        if (c.status == 0) {
            EXPECT_EQ(testhex::hex(result.output), c.output);
        } else {
            EXPECT_TRUE(untouched(result.output));
        }
    }
}

TEST(RSAPublicBlock, MatchesOpensslRawOperationOn2048BitKeys) {
    std::mt19937 rng(12);
    for (const char* name : {"rsa2048_e3", "rsa2048_e4097", "rsa2048_e65537"}) {
        SCOPED_TRACE(name);
        const auto key = fixtures::publicKeyOf(name);
        const auto oracle = fixtures::opensslKey(name);
        ASSERT_TRUE(oracle);
        ASSERT_EQ(key.bits, 2048u);
        const Bytes n = modulusOf(key);

        std::vector<Bytes> inputs = {Bytes{2}, Bytes{0, 0, 0, 7}};  // small results keep leading zeros
        for (int i = 0; i < 100; ++i) {
            Bytes input = randomBytes(rng, 256);
            // Vectors of equal length compare like big-endian numbers. An input not below n is
            // invalid, and a first byte one less than that of n makes it smaller; n has its top
            // bit set, so the subtraction cannot wrap.
            if (input >= n) input[0] = static_cast<std::uint8_t>(n[0] - 1);
            inputs.push_back(input);
        }
        for (const auto& input : inputs) {
            // Only OpenSSL gets the padded form. The core is given the short input, which must
            // mean the same number.
            Bytes padded(256 - input.size(), 0);
            padded.insert(padded.end(), input.begin(), input.end());
            const Result result = publicBlock(input, key);
            ASSERT_EQ(result.status, 0);
            ASSERT_EQ(result.output.size(), 256u);
            ASSERT_EQ(testhex::hex(result.output), testhex::hex(opensslRawPublic(oracle.get(), padded)))
                << "input " << testhex::hex(input);
        }
    }
}

TEST(RSAPrivateEncrypt, MatchesOpensslType1EncryptionWithEitherPrimeFirst) {
    const auto oracle = fixtures::opensslKey("rsa1024");
    ASSERT_TRUE(oracle);
    std::mt19937 rng(3);
    // One OpenSSL key serves both names, so the key with swapped primes has to produce identical
    // output.
    for (const char* name : {"rsa1024", "rsa1024_swapped"}) {
        const auto key = fixtures::privateKeyOf(name);
        // 117 is the longest message for a 128-byte modulus, as the padding takes at least 11
        // bytes: 00, the type, eight padding bytes and 00. 118 must therefore fail below.
        for (const std::size_t size : {1u, 35u, 117u}) {
            SCOPED_TRACE(std::string(name) + ", " + std::to_string(size) + " bytes");
            const Bytes input = randomBytes(rng, size);
            const Result result = run(RSAPrivateEncrypt, input, key);
            ASSERT_EQ(result.status, 0);
            EXPECT_EQ(testhex::hex(result.output),
                      testhex::hex(opensslType1PrivateEncrypt(oracle.get(), input)));
        }
        EXPECT_EQ(run(RSAPrivateEncrypt, Bytes(118, 1), key).status, R_ERROR_LENGTH);
    }
}

TEST(RSAPrivateBlock, ToyKeyWithLargerSecondPrimeGivesEveryPower) {
    const auto key = toyPrivateKey();
    // Covers every value below n, including the multiples of 53 and 61, which have no inverse
    // modulo n.
    for (unsigned int c = 0; c < 3233; ++c) {
        const Result result =
            privateBlock(Bytes{static_cast<std::uint8_t>(c >> 8), static_cast<std::uint8_t>(c)}, key);
        ASSERT_EQ(result.status, 0) << c;
        ASSERT_EQ(result.output.size(), 2u);
        ASSERT_EQ(result.output[0] * 256u + result.output[1], powMod(c, 2753, 3233)) << "c = " << c;
    }
    // An awkward case for joining the two prime results: 9^2753 is 4 modulo 53 and 58 modulo 61.
    // The difference 4 - 58 = -54 is still negative after adding 53 once. The answer 2071 is 0817.
    EXPECT_EQ(testhex::hex(privateBlock(Bytes{0x00, 0x09}, key).output), "0817");
    // 0ca1 is 3233, the modulus itself and so the first value out of range.
    const Result tooLarge = privateBlock(Bytes{0x0c, 0xa1}, key);
    EXPECT_EQ(tooLarge.status, R_ERROR_DATA);
    EXPECT_TRUE(untouched(tooLarge.output));
}

TEST(RSAPrivateBlock, RefusesOversizedKeysAndInputs) {
    auto key = fixtures::privateKeyOf("rsa1024");
    EXPECT_EQ(privateBlock(Bytes(129, 0), key).status, R_ERROR_LENGTH);
    // Only the bit count is raised. The operation must refuse on that alone, and RSAPrivateDecrypt
    // has to pass the same status on.
    key.bits = 2049;
    const Result result = privateBlock(Bytes{1}, key);
    EXPECT_EQ(result.status, R_ERROR_LENGTH);
    EXPECT_TRUE(untouched(result.output));
    EXPECT_EQ(run(RSAPrivateDecrypt, Bytes{1}, key).status, R_ERROR_LENGTH);
}

TEST(RSAPublicEncrypt, PadsWithNonZeroRandomBytesThatDecryptBack) {
    const auto publicKey = fixtures::publicKeyOf("rsa1024");
    // The swapped private key must open what the public key of the other file sealed, as both
    // describe the same modulus.
    const auto privateKey = fixtures::privateKeyOf("rsa1024_swapped");
    R_RANDOM_STRUCT random;
    InitRandomStruct(&random);
    std::mt19937 rng(5);
    const Bytes input = randomBytes(rng, 117);

    Bytes output(128);
    unsigned int length = 0;
    ASSERT_EQ(RSAPublicEncrypt(output.data(), &length, input.data(), 117, &publicKey, &random), 0);
    ASSERT_EQ(length, 128u);

    // The raw private operation shows the padded block itself, which RSAPrivateDecrypt would
    // strip.
    const Result block = privateBlock(output, privateKey);
    ASSERT_EQ(block.status, 0);
    EXPECT_EQ(testhex::hex(Bytes(block.output.begin(), block.output.begin() + 2)), "0002");
    // A full 117-byte message leaves exactly eight padding bytes, at 2 to 9. None may be zero,
    // because the first zero after the type marks where the message begins.
    for (int i = 2; i < 10; ++i) EXPECT_NE(block.output[i], 0) << i;
    EXPECT_EQ(block.output[10], 0);
    EXPECT_EQ(Bytes(block.output.begin() + 11, block.output.end()), input);

    const Result decrypted = run(RSAPrivateDecrypt, output, privateKey);
    ASSERT_EQ(decrypted.status, 0);
    EXPECT_EQ(decrypted.output, input);

    EXPECT_EQ(RSAPublicEncrypt(output.data(), &length, input.data(), 118, &publicKey, &random),
              R_ERROR_LENGTH);
    R_RANDOM_STRUCT unseeded;
    R_RandomInit(&unseeded);
    // The length 16 is acceptable here, so the refusal comes from the generator, which has no seed
    // yet.
    EXPECT_EQ(RSAPublicEncrypt(output.data(), &length, input.data(), 16, &publicKey, &unseeded),
              R_ERROR_NEED_RANDOM);
}

TEST(RSADecrypt, RecoversOnlyWellFormedBlocks) {
    const auto publicKey = fixtures::publicKeyOf("rsa1024");
    const auto privateKey = fixtures::privateKeyOf("rsa1024");

    // 00 <type>, paddingBytes bytes of padding, an optional 00, then filler bytes 4D up to 128.
    auto block = [](std::uint8_t type, std::size_t paddingBytes, std::uint8_t padding, bool separator) {
        Bytes b{0x00, type};
        b.insert(b.end(), paddingBytes, padding);
        if (separator) b.push_back(0x00);
        // Fills up to 128 bytes: eight padding bytes and a separator leave 128 - 11 = 117 for the
        // message, while 125 padding bytes leave none.
        b.insert(b.end(), 128 - b.size(), 0x4D);
        return b;
    };
    struct Case {
        const char* name;
        Bytes block;
        bool type1;  // recovered with the public key, otherwise with the private key
        int status;
        std::size_t messageLength;
    };
    // Seven and eight padding bytes mark the limit between refused and accepted. A message of
    // length 0 is valid as long as the separator is there.
    const Case cases[] = {
        {"type 1, eight FF bytes", block(1, 8, 0xFF, true), true, 0, 117},
        {"type 1, long padding", block(1, 100, 0xFF, true), true, 0, 25},
        {"type 1, FF up to the last byte", block(1, 125, 0xFF, true), true, 0, 0},
        {"type 1, seven FF bytes", block(1, 7, 0xFF, true), true, R_ERROR_DATA, 0},
        {"type 1 check on a type-2 block", block(2, 100, 0xFF, true), true, R_ERROR_DATA, 0},
        {"type 1, padding byte not FF", block(1, 100, 0xFE, true), true, R_ERROR_DATA, 0},
        {"type 1, no separator", block(1, 126, 0xFF, false), true, R_ERROR_DATA, 0},
        {"type 2, eight padding bytes", block(2, 8, 0x37, true), false, 0, 117},
        {"type 2, long padding", block(2, 100, 0x37, true), false, 0, 25},
        {"type 2, seven padding bytes", block(2, 7, 0x37, true), false, R_ERROR_DATA, 0},
        {"type 2 check on a type-1 block", block(1, 100, 0xFF, true), false, R_ERROR_DATA, 0},
        {"type 2, no separator", block(2, 126, 0x37, false), false, R_ERROR_DATA, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Seal each block with the opposite key so that the checked operation restores it.
        const Result sealed = c.type1 ? privateBlock(c.block, privateKey) : publicBlock(c.block, publicKey);
        // The leading 00 keeps each block below the modulus, so sealing works even for blocks with
        // malformed padding, and only the opening step can reject them.
        ASSERT_EQ(sealed.status, 0);
        const Result opened = c.type1 ? run(RSAPublicDecrypt, sealed.output, publicKey)
                                      : run(RSAPrivateDecrypt, sealed.output, privateKey);
        EXPECT_EQ(opened.status, c.status);
        if (c.status == 0) {
            // The message is the tail of the block after the separator; a length of 0 compares
            // with an empty range.
            EXPECT_EQ(opened.output,
                      Bytes(c.block.end() - static_cast<long>(c.messageLength), c.block.end()));
        }
    }
}
