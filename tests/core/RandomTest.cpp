/*
 * Tests the random generator at two levels: the R_ functions on structures local to a test, and
 * core::Util, which works on one shared structure. Expected states and outputs are rebuilt from
 * OpenSSL's MD5 and a 128-bit addition, because seeding adds a digest to the state and output is
 * the digest of the state. Tests that use core::Util seed it first, since its state carries over
 * from one test to the next.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>

#include "HexBytes.h"
#include "core/Pkcs11Exception.h"
#include "core/Util.h"
#include "core/r_random.h"

using Bytes = std::vector<std::uint8_t>;

namespace {

// State of a structure after InitRandomStruct: 256 times MD5(00) added up.
const char* const InitialState = "b885adfe0da089cdf634904fd59f7100";

std::string stateOf(const R_RANDOM_STRUCT& random) {
    return testhex::hex(random.state, sizeof(random.state));
}

// Checks the status itself, so a test can use the returned bytes directly.
Bytes draw(R_RANDOM_STRUCT& random, unsigned int count) {
    Bytes out(count);
    EXPECT_EQ(R_GenerateBytes(out.data(), count, &random), 0);
    return out;
}

Bytes md5(const Bytes& data) {
    Bytes digest(16);
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_md5(), nullptr);
    return digest;
}

// a + b as 128-bit big-endian numbers.
std::string add128(const std::string& aHex, const Bytes& b) {
    Bytes a = testhex::bytes(aHex);
    unsigned int carry = 0;
    for (int i = 15; i >= 0; --i) {
        // The sum is at most 255 + 255 + 1 = 511: the low byte is stored and 0 or 1 moves on to
        // the next higher byte. A carry out of byte 0 is lost, which makes the sum modulo 2^128.
        carry += a[i] + b[i];
        a[i] = static_cast<std::uint8_t>(carry);
        carry >>= 8;
    }
    return testhex::hex(a);
}

core::u1Array textArray(const std::string& text) { return core::u1Array(Bytes(text.begin(), text.end())); }

}  // namespace

TEST(RandomGenerator, RefusesOutputUntilSeeded) {
    R_RANDOM_STRUCT random;
    R_RandomInit(&random);
    unsigned char byte = 0x5A;
    EXPECT_EQ(R_GenerateBytes(&byte, 1, &random), R_ERROR_NEED_RANDOM);
    // A refused request must leave the output buffer as it was.
    EXPECT_EQ(byte, 0x5A);

    unsigned int needed = 0;
    const Bytes seed(255, 1);
    // 256 seed bytes are owed at the start, so 255 leave one. The 100 bytes given later must bring
    // the count to 0 and not wrap below it.
    R_RandomUpdate(&random, seed.data(), 255);
    R_GetRandomBytesNeeded(&needed, &random);
    EXPECT_EQ(needed, 1u);
    EXPECT_EQ(R_GenerateBytes(&byte, 1, &random), R_ERROR_NEED_RANDOM);
    R_RandomUpdate(&random, seed.data(), 100);  // more than still owed
    R_GetRandomBytesNeeded(&needed, &random);
    EXPECT_EQ(needed, 0u);
    EXPECT_EQ(R_GenerateBytes(&byte, 1, &random), 0);

    R_RandomFinal(&random);
    const R_RANDOM_STRUCT zero{};
    // Comparing the whole structure shows that the final call clears every field, not just the
    // state.
    EXPECT_EQ(std::memcmp(&random, &zero, sizeof(zero)), 0);
}

TEST(RandomGenerator, OutputIsTheDigestOfACountingState) {
    R_RANDOM_STRUCT random;
    InitRandomStruct(&random);
    EXPECT_EQ(stateOf(random), InitialState);
    EXPECT_EQ(testhex::hex(draw(random, 16)), "a106cdd008c9150914938a8ca5d784b8");
    EXPECT_EQ(testhex::hex(draw(random, 16)), "e017ff36a074b8125f17fa6148c44639");

    R_RANDOM_STRUCT whole;
    R_RANDOM_STRUCT pieces;
    InitRandomStruct(&whole);
    InitRandomStruct(&pieces);
    Bytes split = draw(pieces, 10);
    // This draw needs the 6 bytes left of the first 16-byte digest and 4 of the next; otherwise
    // the joined pieces would differ from 20 bytes drawn at once.
    const Bytes rest = draw(pieces, 10);
    split.insert(split.end(), rest.begin(), rest.end());
    EXPECT_EQ(split, draw(whole, 20));
    EXPECT_EQ(draw(pieces, 37), draw(whole, 37));

    // The counter carries across bytes: a state ending in FF increments the byte before it.
    R_RANDOM_STRUCT carry;
    InitRandomStruct(&carry);
    std::memset(carry.state, 0, 16);
    carry.state[14] = 0x01;
    carry.state[15] = 0xFF;
    // This output is the digest of the state ending in 01FF. Afterwards the state has moved on to
    // 0200, which the next draw digests.
    draw(carry, 16);
    EXPECT_EQ(stateOf(carry), "00000000000000000000000000000200");
    Bytes next(16, 0);
    next[14] = 0x02;
    EXPECT_EQ(draw(carry, 16), md5(next));
}

TEST(UtilRandom, SeedingIsDeterministicAndMixingIsNot) {
    core::Util::SeedRandom(textArray("abc"));
    const std::string seeded = stateOf(*core::Util::RandomStruct());
    EXPECT_EQ(seeded, add128(InitialState, md5(Bytes{'a', 'b', 'c'})));
    EXPECT_EQ(testhex::hex(draw(*core::Util::RandomStruct(), 16)), "9e2af519e10def4aaf2e96a38e056c30");

    core::Util::SeedRandom(textArray("abc"));
    // Seeding starts afresh and does not add to the old state, so the same seed gives the same
    // state again.
    EXPECT_EQ(stateOf(*core::Util::RandomStruct()), seeded);

    // Mixing, in contrast, adds the digest to the state already there.
    core::Util::MixRandom(textArray("more entropy"));
    EXPECT_EQ(stateOf(*core::Util::RandomStruct()),
              add128(seeded, md5(Bytes{'m', 'o', 'r', 'e', ' ', 'e', 'n', 't', 'r', 'o', 'p', 'y'})));
}

TEST(UtilRandom, UniqueIdIsEightDrawnBytesFirstLeastSignificant) {
    core::Util::SeedRandom(textArray("abc"));
    const core::u8 id = core::Util::MakeUniqueId();
    // Seeding again rewinds the generator, so the same eight bytes can be drawn directly.
    core::Util::SeedRandom(textArray("abc"));
    const Bytes drawn = draw(*core::Util::RandomStruct(), 8);
    core::u8 expected = 0;
    // Running from the last byte down leaves drawn[0] in the lowest byte: 01 02 followed by zeros
    // gives 0x0201.
    for (int i = 7; i >= 0; --i) expected = (expected << 8) | drawn[i];
    EXPECT_EQ(id, expected);

    R_RandomInit(core::Util::RandomStruct());
    try {
        core::Util::MakeUniqueId();
        FAIL() << "an unseeded generator gave an identifier";
    } catch (const pkcs11::Pkcs11Exception& e) {
        EXPECT_EQ(e.getError(), static_cast<CK_RV>(CKR_FUNCTION_FAILED));
    }
    // The structure is shared and was just left unseeded, so it is seeded again for whatever runs
    // next.
    core::Util::SeedRandom(textArray("abc"));
}
