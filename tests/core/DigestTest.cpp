/*
 * Checks the MD5 and SHA classes against published digests and against OpenSSL. Fixed answers come
 * first, then typed tests run the same checks for each algorithm: long and empty messages,
 * messages cut into pieces at many places, and a range from the middle of a buffer. One test looks
 * at the stack after an MD5 run to see that no message bytes remain there. Random input comes from
 * fixed seeds, so a failure repeats on the next run.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "DeadFrames.h"
#include "DigestOracle.h"
#include "HexBytes.h"
#include "RandomBytes.h"

using digest_oracle::module;
using digest_oracle::openssl;
using digest_oracle::text;

namespace {

// The fixture holds no state. It exists so that each TYPED_TEST below is built once per case
// struct, which the test body sees as TypeParam.
template <typename Case>
class DigestTest : public ::testing::Test {};
using DigestCases = ::testing::Types<Md5Case, Sha1Case, Sha256Case, Sha512Case>;
TYPED_TEST_SUITE(DigestTest, DigestCases);

TEST(Digest, KnownAnswersForAbc) {
    const auto abc = text("abc");
    EXPECT_EQ(testhex::hex(module<crypto::CMD5>(abc)), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(testhex::hex(module<crypto::CSHA1>(abc)), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(testhex::hex(module<crypto::CSHA256>(abc)),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(testhex::hex(module<crypto::CSHA512>(abc)),
              "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
              "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f");
}

TEST(Digest, Md5ReferenceSuite) {
    const std::pair<const char*, const char*> suite[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& [message, expected] : suite) {
        EXPECT_EQ(testhex::hex(module<crypto::CMD5>(text(message))), expected) << '"' << message << '"';
        // OpenSSL is held to the same table, so a mistyped expected value fails here too and is
        // not mistaken for a fault of the class.
        EXPECT_EQ(testhex::hex(openssl(EVP_md5(), text(message))), expected);
    }
}

// Copies the bytes into a frame of its own and leaves them there.
__attribute__((noinline)) void leaveInFrame(const std::vector<std::uint8_t>& bytes) {
    // Holds the 40-byte message whole; the min() below keeps a longer vector from running past the
    // array.
    std::uint8_t copy[64];
    std::memcpy(copy, bytes.data(), std::min(bytes.size(), sizeof copy));
    // The empty asm takes the address of copy and claims to touch memory, so the compiler cannot
    // drop the memcpy as a store nobody reads.
    asm volatile("" : : "r"(copy) : "memory");
}

// The random generator's seeds go through MD5, so none of a message stays behind on the stack:
// neither in the final partial block nor in the compression's copy of a block. The digest object
// lives outside the work, whose frames its release would write over.
TEST(Digest, Md5LeavesNoMessageBytesOnTheStack) {
    const auto message = randomBytes(40, 5);
    // The control for the check at the end: bytes left behind on purpose must be found, or a later
    // "not found" would prove nothing.
    ASSERT_TRUE(dead_frames::hold(message, [&] { leaveInFrame(message); })) << "the look sees them";
    // Work that does nothing must not count as a find, so a hit further down comes from the digest
    // calls.
    ASSERT_FALSE(dead_frames::hold(message, [] {}));

    // The first call of a library function resolves it, and the resolver saves the vector
    // registers, which may hold a block just copied, on the stack: a digest beforehand resolves them.
    std::uint8_t digest[16];
    // Another seed gives other bytes, so what this run leaves on the stack cannot be taken for the
    // message.
    module<crypto::CMD5>(randomBytes(40, 6));
    crypto::CMD5 md5;
    EXPECT_FALSE(dead_frames::hold(message, [&] {
        md5.hashInit(message.data(), 0, static_cast<core::s8>(message.size()));
        md5.hashFinal(digest);
    }));
}

TYPED_TEST(DigestTest, StandardMessagesMatchOpenssl) {
    const std::vector<std::vector<std::uint8_t>> messages = {
        text("abc"),
        text("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
        text("abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqr"
             "smnopqrst"
             "nopqrstu"),
        std::vector<std::uint8_t>(1000000, 'a'),
    };
    for (const auto& message : messages) {
        EXPECT_EQ(testhex::hex(module<typename TypeParam::Digest>(message)),
                  testhex::hex(openssl(TypeParam::md(), message)))
            << message.size() << " bytes";
    }
}

TYPED_TEST(DigestTest, EmptyMessage) {
    const std::string expected = testhex::hex(openssl(TypeParam::md(), {}));

    typename TypeParam::Digest untouched;
    std::vector<std::uint8_t> out(TypeParam::hashSize);
    // Finishing without any update must give the digest of zero bytes.
    untouched.hashFinal(out.data());
    EXPECT_EQ(testhex::hex(out), expected);

    typename TypeParam::Digest emptyUpdates;
    const std::uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    emptyUpdates.hashInit(data, 0, 0);
    emptyUpdates.hashInit(data, 3, 0);
    // A negative length has to count as empty, like the zero lengths above. Had any of data been
    // hashed, the digest would differ from the empty one.
    emptyUpdates.hashInit(data, 0, -5);
    emptyUpdates.hashFinal(out.data());
    EXPECT_EQ(testhex::hex(out), expected);
}

TYPED_TEST(DigestTest, AnySplitGivesTheStandardDigest) {
    // The sizes sit around the block and padding edges. With 64-byte blocks the padding needs at
    // least 9 bytes, so 55 still fits in one block and 56 needs a second; with 128-byte blocks it
    // needs 17, which puts the same edge between 111 and 112.
    const std::size_t sizes[] = {0, 1, 55, 56, 63, 64, 65, 111, 112, 127, 128, 129, 200, 256, 1000};
    // Most splits cover more than the longest message, for example 20 * 63 = 1260 bytes, so the
    // surplus pieces become empty updates. The mixed one adds up to 577 and leaves 423 of 1000
    // bytes to the last update.
    const std::vector<std::vector<std::size_t>> splits = {
        {},                                 // one update
        std::vector<std::size_t>(1000, 0),  // empty updates only, then everything
        std::vector<std::size_t>(1000, 1),  // byte by byte
        std::vector<std::size_t>(20, 63),
        std::vector<std::size_t>(20, 64),
        std::vector<std::size_t>(20, 65),
        std::vector<std::size_t>(10, 127),
        std::vector<std::size_t>(10, 128),
        std::vector<std::size_t>(10, 129),
        {0, 1, 0, 63, 64, 65, 0, 127, 128, 129},
    };
    std::mt19937 random(7);
    for (std::size_t size : sizes) {
        const auto message = randomBytes(size, static_cast<unsigned>(size));
        const std::string expected = testhex::hex(openssl(TypeParam::md(), message));
        for (const auto& split : splits) {
            EXPECT_EQ(testhex::hex(module<typename TypeParam::Digest>(message, split)), expected)
                << size << " bytes, " << split.size() << " pieces from " << (split.empty() ? 0 : split[0]);
        }
        for (int round = 0; round < 5; ++round) {
            std::vector<std::size_t> cuts;
            // Draws pieces of 0 to 299 bytes until they cover the message. The last may overshoot,
            // which module() clamps, and for size 0 no piece is drawn.
            for (std::size_t fed = 0; fed < size;) {
                const std::size_t piece = random() % 300;
                cuts.push_back(piece);
                fed += piece;
            }
            EXPECT_EQ(testhex::hex(module<typename TypeParam::Digest>(message, cuts)), expected)
                << size << " bytes at random cuts, round " << round;
        }
    }
}

TYPED_TEST(DigestTest, HashInitTakesTheGivenRangeOnly) {
    const auto data = randomBytes(16, 1);
    typename TypeParam::Digest digest;
    EXPECT_EQ(digest.hashLength(), TypeParam::hashSize);
    // Offset 5 and length 3 must select bytes 5, 6 and 7, the half-open range from 5 to 8 given to
    // OpenSSL below.
    digest.hashInit(data.data(), 5, 3);
    std::vector<std::uint8_t> out(TypeParam::hashSize);
    digest.hashFinal(out.data());
    EXPECT_EQ(testhex::hex(out),
              testhex::hex(openssl(TypeParam::md(), {data.begin() + 5, data.begin() + 8})));
}

}  // namespace
