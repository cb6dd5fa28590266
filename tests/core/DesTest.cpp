/*
 * Checks single and triple DES in both directions, first with fixed answers and then against
 * OpenSSL with random keys. The functions under test handle one 8-byte block per call, so two
 * helpers walk longer inputs, and desBlocks adds CBC chaining on top. Other tests rest on
 * properties of the cipher: parity bits have no effect, and triple DES with equal keys is single
 * DES.
 */
#include <gtest/gtest.h>
#include <openssl/des.h>

#include <cstring>
#include <random>

#include "HexBytes.h"
#include "RandomBytes.h"
#include "core/algo_des.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// These values go straight to the functions under test as their mode argument, so they must stay
// in step with what those expect.
constexpr int encrypt = 1;
constexpr int decrypt = 2;

// Single DES over consecutive blocks; with an IV the blocks are chained (CBC) here in the test.
Bytes desBlocks(const Bytes& key, const Bytes& input, int mode, const Bytes& iv = {}) {
    // The input must be a whole number of 8-byte blocks, as the loop copies eight bytes at each
    // step. An empty chain leaves the blocks independent.
    Bytes out(input.size());
    Bytes chain = iv;
    for (std::size_t at = 0; at < input.size(); at += 8) {
        // A working copy, because chaining changes the block before encryption while the input is
        // const.
        std::uint8_t block[8];
        std::memcpy(block, input.data() + at, 8);
        if (!chain.empty() && mode == encrypt) {
            for (int i = 0; i < 8; ++i) {
                block[i] ^= chain[i];
            }
        }
        algo_DES_DESProcess(key.data(), block, out.data() + at, mode);
        if (!chain.empty()) {
            if (mode == encrypt) {
                // In CBC the next plaintext block is mixed with the ciphertext just produced.
                chain.assign(out.begin() + at, out.begin() + at + 8);
            } else {
                for (int i = 0; i < 8; ++i) {
                    out[at + i] ^= chain[i];
                }
                // Decryption also chains on ciphertext, which here is the input block and not the
                // output. Taking the output would still give a correct first block but garble the
                // later ones.
                chain.assign(input.begin() + at, input.begin() + at + 8);
            }
        }
    }
    return out;
}

Bytes tripleDesBlocks(const Bytes& key, const Bytes& input, int mode) {
    Bytes out(input.size());
    for (std::size_t at = 0; at < input.size(); at += 8) {
        // The key size in bytes tells the function which variant to run: 16 for two keys, 24 for
        // three.
        algo_DES_3DESProcess(static_cast<std::uint8_t>(key.size()), key.data(), input.data() + at,
                             out.data() + at, mode);
    }
    return out;
}

}  // namespace

TEST(Des, KnownAnswersBothWays) {
    struct Case {
        const char* key;
        const char* plaintext;
        const char* iv;  // empty: blocks alone
        const char* ciphertext;
    };
    const char* nowIsTheTime =
        "4e6f77206973207468652074696d6520666f7220616c6c20";  // "Now is the time for all "
    const Case cases[] = {
        {"0123456789abcdef", nowIsTheTime, "", "3fa40e8a984d4815 6a271787ab8883f9 893d51ec4b563b53"},
        {"0123456789abcdef", nowIsTheTime, "1234567890abcdef",
         "e5c7cdde872bf27c 43e934008c389c0f 683788499a7c05f6"},
        {"0101010101010101", "8000000000000000", "", "95f8a5e5dd31d900"},
        {"0101010101010101", "4000000000000000", "", "dd7f121ca5015619"},
        {"0000000000000000", "0000000000000000", "", "8ca64de9c1b123a7"},
        {"133457799bbcdff1", "0123456789abcdef", "", "85e813540f0ab405"},
    };
    // Each row is run both ways, so an error that encryption and decryption share cannot hide
    // behind a mere round trip.
    for (const Case& c : cases) {
        const Bytes key = testhex::bytes(c.key);
        const Bytes iv = testhex::bytes(c.iv);
        const Bytes plaintext = testhex::bytes(c.plaintext);
        const Bytes ciphertext = testhex::bytes(c.ciphertext);
        EXPECT_EQ(testhex::hex(desBlocks(key, plaintext, encrypt, iv)), testhex::hex(ciphertext)) << c.key;
        EXPECT_EQ(testhex::hex(desBlocks(key, ciphertext, decrypt, iv)), testhex::hex(plaintext)) << c.key;
    }
}

TEST(Des, ParityBitsAreIgnored) {
    // DES ignores the lowest bit of each key byte. The two keys differ only there, as in 13
    // against 12 and 57 against 56, so the ciphertexts must agree.
    const Bytes block = testhex::bytes("0123456789abcdef");
    EXPECT_EQ(testhex::hex(desBlocks(testhex::bytes("133457799bbcdff1"), block, encrypt)),
              testhex::hex(desBlocks(testhex::bytes("123456789abcdef0"), block, encrypt)));
}

TEST(TripleDes, KnownAnswersBothWays) {
    const Bytes plaintext =
        testhex::bytes("54686520717566636b2062726f776e20666f78206a756d70");  // "The qufck brown fox jump"
    struct Case {
        const char* key;
        const char* ciphertext;
    };
    const Case cases[] = {
        {"0123456789ABCDEF 23456789ABCDEF01 456789ABCDEF0123",
         "a826fd8ce53b855f cce21c8112256fe6 68d5c05dd9b6b900"},
        {"0123456789ABCDEF 23456789ABCDEF01", "c44862f70cf2fbdc 9077d0909fa91b88 4cabd61fc58e0cbb"},
    };
    // The same loop covers 24-byte and 16-byte keys; with two keys, the first is used again for
    // the third step.
    for (const Case& c : cases) {
        const Bytes key = testhex::bytes(c.key);
        EXPECT_EQ(testhex::hex(tripleDesBlocks(key, plaintext, encrypt)),
                  testhex::hex(testhex::bytes(c.ciphertext)))
            << c.key;
        EXPECT_EQ(testhex::hex(tripleDesBlocks(key, testhex::bytes(c.ciphertext), decrypt)),
                  testhex::hex(plaintext));
    }
}

// Triple DES encrypts, decrypts and encrypts again. With one key repeated, the first two steps
// cancel out and a single encryption remains, for the two-key and the three-key form alike.
TEST(TripleDes, RepeatedKeysFallBackToSingleDes) {
    std::mt19937 random(11);
    for (int round = 0; round < 20; ++round) {
        const Bytes single = randomBytes(random, 8);
        const Bytes block = randomBytes(random, 8);
        Bytes twoKey(single);
        twoKey.insert(twoKey.end(), single.begin(), single.end());
        Bytes threeKey(twoKey);
        threeKey.insert(threeKey.end(), single.begin(), single.end());
        const std::string expected = testhex::hex(desBlocks(single, block, encrypt));
        EXPECT_EQ(testhex::hex(tripleDesBlocks(twoKey, block, encrypt)), expected);
        EXPECT_EQ(testhex::hex(tripleDesBlocks(threeKey, block, encrypt)), expected);
        EXPECT_EQ(testhex::hex(tripleDesBlocks(threeKey, desBlocks(single, block, encrypt), decrypt)),
                  testhex::hex(block));
    }
}

// Random keys and blocks against OpenSSL's DES, which needs no provider at this level.
TEST(Des, RandomBlocksMatchOpenssl) {
    // The fixed seed gives the same keys and blocks on each run, so a failing round can be
    // repeated.
    std::mt19937 random(5);
    for (int round = 0; round < 200; ++round) {
        const Bytes key = randomBytes(random, 24);
        const Bytes block = randomBytes(random, 8);
        DES_cblock k1, k2, k3;
        std::memcpy(k1, key.data(), 8);
        std::memcpy(k2, key.data() + 8, 8);
        std::memcpy(k3, key.data() + 16, 8);
        DES_key_schedule s1, s2, s3;
        // The unchecked call is needed because random key bytes seldom have the odd parity that
        // the checked one insists on.
        DES_set_key_unchecked(&k1, &s1);
        DES_set_key_unchecked(&k2, &s2);
        DES_set_key_unchecked(&k3, &s3);
        DES_cblock in;
        std::memcpy(in, block.data(), 8);
        DES_cblock single, triple;
        DES_ecb_encrypt(&in, &single, &s1, DES_ENCRYPT);
        DES_ecb3_encrypt(&in, &triple, &s1, &s2, &s3, DES_ENCRYPT);

        // The first 8 of the 24 key bytes double as the single DES key, matching schedule s1.
        EXPECT_EQ(testhex::hex(desBlocks(Bytes(key.begin(), key.begin() + 8), block, encrypt)),
                  testhex::hex(single, 8));
        EXPECT_EQ(testhex::hex(tripleDesBlocks(key, block, encrypt)), testhex::hex(triple, 8));
        EXPECT_EQ(testhex::hex(tripleDesBlocks(key, Bytes(triple, triple + 8), decrypt)),
                  testhex::hex(block));
    }
}
