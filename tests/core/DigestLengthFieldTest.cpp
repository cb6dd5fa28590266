/*
 * Checks the message length that the last digest block carries, for byte counts too large to feed
 * in practice. Each test makes a random chaining state, hands it to the module's final transform
 * together with a pretended total, and sets an OpenSSL context to the same state and bit count.
 * Both then process the same final bytes, and the digests must agree. One disabled test feeds a
 * real long message instead.
 */
#include <gtest/gtest.h>
#include <openssl/md5.h>
#include <openssl/sha.h>

#include <cstring>

#include "DigestOracle.h"
#include "HexBytes.h"
#include "RandomBytes.h"

// Messages past 4 GiB would take minutes to feed, so these tests start the last transform with
// a chaining state and a byte count as if that much had gone before, and compare with OpenSSL's
// low-level contexts set to the same state and bit count.

namespace {

// The using-declaration makes the final transform public, so a test can call it without going
// through the buffering above it.
template <typename Digest>
class FinalBlockOnly : public Digest {
public:
    using Digest::TransformFinalBlock;
};

struct Situation {
    std::uint64_t total;  // bytes before the final part, a whole number of blocks
    std::size_t length;   // bytes in the final part
};

// 55 bytes plus the 80 hex marker and an 8-byte length fill a block exactly; 56 need a second one.
// 2^32 + 128 overflows a 32-bit byte count. 2^61 + 128 bytes are 2^64 + 1024 bits, of which the
// 64-bit field keeps 1024.
const Situation situations[] = {
    {(1ULL << 32) + 128, 0},  {(1ULL << 32) + 128, 1},  {(1ULL << 32) + 128, 55}, {(1ULL << 32) + 128, 56},
    {(1ULL << 32) + 128, 63}, {(1ULL << 32) + 128, 64}, {(1ULL << 61) + 128, 3},  {(1ULL << 62), 64},
};

template <typename Digest>
std::string moduleFinal(const std::vector<std::uint8_t>& state, const Situation& s,
                        const std::vector<std::uint8_t>& data, std::size_t hashSize) {
    // The buffer works both ways: it holds the chaining state on entry and the digest on return,
    // hence the copy of the const state.
    std::vector<std::uint8_t> hash(state);
    hash.resize(std::max(hash.size(), hashSize));
    FinalBlockOnly<Digest>().TransformFinalBlock(data.data(), static_cast<core::s8>(s.length),
                                                 static_cast<core::s8>(s.total), hash.data());
    return testhex::hex(hash.data(), hashSize);
}

}  // namespace

TEST(DigestLengthField, Md5) {
    for (const Situation& s : situations) {
        const auto state = randomBytes(16, 1);
        const auto data = randomBytes(s.length, 2);
        MD5_CTX ref;
        MD5_Init(&ref);
        // Copied as raw memory without swapping bytes, so the module's state buffer must hold its
        // words in the machine's own order, as the context does.
        std::memcpy(&ref.A, state.data(), 4);
        std::memcpy(&ref.B, state.data() + 4, 4);
        std::memcpy(&ref.C, state.data() + 8, 4);
        std::memcpy(&ref.D, state.data() + 12, 4);
        // The context counts bits in two 32-bit halves. For 2^32 + 128 bytes that is 2^35 + 1024
        // bits: Nl = 1024 and Nh = 8. The update below adds the final part itself.
        ref.Nl = static_cast<MD5_LONG>(s.total << 3);
        ref.Nh = static_cast<MD5_LONG>(s.total >> 29);
        MD5_Update(&ref, data.data(), data.size());
        std::uint8_t expected[16];
        MD5_Final(expected, &ref);
        EXPECT_EQ(moduleFinal<crypto::CMD5>(state, s, data, 16), testhex::hex(expected, 16))
            << s.total << " + " << s.length;
    }
}

TEST(DigestLengthField, Sha1) {
    for (const Situation& s : situations) {
        const auto state = randomBytes(20, 3);
        const auto data = randomBytes(s.length, 4);
        SHA_CTX ref;
        SHA1_Init(&ref);
        std::memcpy(&ref.h0, state.data(), 4);
        std::memcpy(&ref.h1, state.data() + 4, 4);
        std::memcpy(&ref.h2, state.data() + 8, 4);
        std::memcpy(&ref.h3, state.data() + 12, 4);
        std::memcpy(&ref.h4, state.data() + 16, 4);
        ref.Nl = static_cast<SHA_LONG>(s.total << 3);
        ref.Nh = static_cast<SHA_LONG>(s.total >> 29);
        SHA1_Update(&ref, data.data(), data.size());
        std::uint8_t expected[20];
        SHA1_Final(expected, &ref);
        EXPECT_EQ(moduleFinal<crypto::CSHA1>(state, s, data, 20), testhex::hex(expected, 20))
            << s.total << " + " << s.length;
    }
}

TEST(DigestLengthField, Sha256) {
    for (const Situation& s : situations) {
        const auto state = randomBytes(32, 5);
        const auto data = randomBytes(s.length, 6);
        SHA256_CTX ref;
        SHA256_Init(&ref);
        std::memcpy(ref.h, state.data(), 32);
        ref.Nl = static_cast<SHA_LONG>(s.total << 3);
        ref.Nh = static_cast<SHA_LONG>(s.total >> 29);
        SHA256_Update(&ref, data.data(), data.size());
        std::uint8_t expected[32];
        SHA256_Final(expected, &ref);
        EXPECT_EQ(moduleFinal<crypto::CSHA256>(state, s, data, 32), testhex::hex(expected, 32))
            << s.total << " + " << s.length;
    }
}

TEST(DigestLengthField, Sha512) {
    // SHA-512 has 128-byte blocks and a 16-byte length, so the edge moves to 111 bytes: 111 + 1 +
    // 16 = 128. The totals stay multiples of 128.
    const Situation wide[] = {
        {(1ULL << 32) + 128, 0},   {(1ULL << 32) + 128, 111}, {(1ULL << 32) + 128, 112},
        {(1ULL << 32) + 128, 128}, {(1ULL << 61) + 128, 5},   {(1ULL << 62) + 256, 127},
    };
    for (const Situation& s : wide) {
        const auto state = randomBytes(64, 7);
        const auto data = randomBytes(s.length, 8);
        SHA512_CTX ref;
        SHA512_Init(&ref);
        std::memcpy(ref.h, state.data(), 64);
        ref.Nl = s.total << 3;
        // The halves are 64 bits wide here, so the bits lost by the shift above are kept: 2^61 +
        // 128 bytes give Nh = 1 and Nl = 1024.
        ref.Nh = s.total >> 61;
        SHA512_Update(&ref, data.data(), data.size());
        std::uint8_t expected[64];
        SHA512_Final(expected, &ref);
        EXPECT_EQ(moduleFinal<crypto::CSHA512>(state, s, data, 64), testhex::hex(expected, 64))
            << s.total << " + " << s.length;
    }
}

// Feeds a whole 4 GiB + 3 message through the public interface. Takes tens of seconds, so it
// only runs when asked for (--gtest_also_run_disabled_tests).
TEST(DigestLengthField, DISABLED_FullStreamPastFourGiB) {
    const std::vector<std::uint8_t> chunk = randomBytes(1 << 20, 9);
    crypto::CSHA256 digest;
    EVP_MD_CTX* ref = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ref, EVP_sha256(), nullptr);
    // 4096 chunks of 2^20 bytes make exactly 2^32, and the three bytes afterwards carry the count
    // past it.
    for (int i = 0; i < 4096; ++i) {
        digest.hashInit(chunk.data(), 0, static_cast<core::s8>(chunk.size()));
        EVP_DigestUpdate(ref, chunk.data(), chunk.size());
    }
    digest.hashInit(chunk.data(), 0, 3);
    EVP_DigestUpdate(ref, chunk.data(), 3);
    std::uint8_t ours[32];
    std::uint8_t theirs[32];
    digest.hashFinal(ours);
    EVP_DigestFinal_ex(ref, theirs, nullptr);
    EVP_MD_CTX_free(ref);
    EXPECT_EQ(testhex::hex(ours, 32), testhex::hex(theirs, 32));
}
