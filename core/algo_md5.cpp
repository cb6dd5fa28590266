/*
 * Computes MD5 digests incrementally over a context that points to memory supplied by the caller.
 * algo_md5_starts loads the initial chaining words, algo_md5_update hands input of any length to
 * the shared block helper, and algo_md5_finish pads the tail. Both of the latter pass
 * algo_md5_compress as the callback that folds one 64-byte block into the state. Starting must
 * come before the first update, and again before a finished context is reused, because finishing
 * leaves the digest where the chaining words were.
 */
#include "core/algo_md5.h"

#include <cstring>

#include "core/DigestBlocks.h"
#include "core/secure_wipe.h"

namespace {

// Stored as host words; in little-endian memory the first one reads as the bytes 01 23 45 67.
constexpr std::uint32_t md5Init[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};

// Bitwise select: where a bit of x is 1 the result takes y, where it is 0 it takes z. This form
// needs one operation fewer than (x & y) | (~x & z).
inline std::uint32_t F(std::uint32_t x, std::uint32_t y, std::uint32_t z) { return z ^ (x & (y ^ z)); }

// The same select with z as the selector: 1 takes x, 0 takes y.
inline std::uint32_t G(std::uint32_t x, std::uint32_t y, std::uint32_t z) { return y ^ (z & (x ^ y)); }

inline std::uint32_t H(std::uint32_t x, std::uint32_t y, std::uint32_t z) { return x ^ y ^ z; }

inline std::uint32_t I(std::uint32_t x, std::uint32_t y, std::uint32_t z) { return y ^ (x | ~z); }

}  // namespace

// One step of RFC 1321: a = b + ((a + f(b, c, d) + x + t) <<< s).
#define STEP(f, a, b, c, d, x, t, s) \
    (a) = (b) + digest_blocks::rotl32((a) + f((b), (c), (d)) + (x) + (t), (s))

// Writes 16 bytes through ctx->state, so that pointer must be set beforehand. The partial-block
// buffer is left as it is.
void algo_md5_starts(algo_md5_context* ctx) {
    ctx->countLow = 0;
    ctx->countHigh = 0;
    std::memcpy(ctx->state, md5Init, sizeof md5Init);
}

void algo_md5_compress(algo_md5_context* ctx, const std::uint8_t* block) {
    // MD5 words are little-endian, the host's order.
    std::uint32_t x[16];
    // Copying instead of casting the pointer lets block have any alignment.
    std::memcpy(x, block, sizeof x);
    // The rounds run on copies, since the old state is still needed for the additions at the end.
    std::uint32_t a = ctx->state[0];
    std::uint32_t b = ctx->state[1];
    std::uint32_t c = ctx->state[2];
    std::uint32_t d = ctx->state[3];

    // The first round takes the words in order. The names rotate from step to step, so no values
    // have to be moved and every fourth step starts with a again.
    STEP(F, a, b, c, d, x[0], 0xd76aa478, 7);
    STEP(F, d, a, b, c, x[1], 0xe8c7b756, 12);
    STEP(F, c, d, a, b, x[2], 0x242070db, 17);
    STEP(F, b, c, d, a, x[3], 0xc1bdceee, 22);
    STEP(F, a, b, c, d, x[4], 0xf57c0faf, 7);
    STEP(F, d, a, b, c, x[5], 0x4787c62a, 12);
    STEP(F, c, d, a, b, x[6], 0xa8304613, 17);
    STEP(F, b, c, d, a, x[7], 0xfd469501, 22);
    STEP(F, a, b, c, d, x[8], 0x698098d8, 7);
    STEP(F, d, a, b, c, x[9], 0x8b44f7af, 12);
    STEP(F, c, d, a, b, x[10], 0xffff5bb1, 17);
    STEP(F, b, c, d, a, x[11], 0x895cd7be, 22);
    STEP(F, a, b, c, d, x[12], 0x6b901122, 7);
    STEP(F, d, a, b, c, x[13], 0xfd987193, 12);
    STEP(F, c, d, a, b, x[14], 0xa679438e, 17);
    STEP(F, b, c, d, a, x[15], 0x49b40821, 22);

    // Word index is (5i + 1) mod 16 for step i of this round: 1, 6, 11, 0 and so on.
    STEP(G, a, b, c, d, x[1], 0xf61e2562, 5);
    STEP(G, d, a, b, c, x[6], 0xc040b340, 9);
    STEP(G, c, d, a, b, x[11], 0x265e5a51, 14);
    STEP(G, b, c, d, a, x[0], 0xe9b6c7aa, 20);
    STEP(G, a, b, c, d, x[5], 0xd62f105d, 5);
    STEP(G, d, a, b, c, x[10], 0x02441453, 9);
    STEP(G, c, d, a, b, x[15], 0xd8a1e681, 14);
    STEP(G, b, c, d, a, x[4], 0xe7d3fbc8, 20);
    STEP(G, a, b, c, d, x[9], 0x21e1cde6, 5);
    STEP(G, d, a, b, c, x[14], 0xc33707d6, 9);
    STEP(G, c, d, a, b, x[3], 0xf4d50d87, 14);
    STEP(G, b, c, d, a, x[8], 0x455a14ed, 20);
    STEP(G, a, b, c, d, x[13], 0xa9e3e905, 5);
    STEP(G, d, a, b, c, x[2], 0xfcefa3f8, 9);
    STEP(G, c, d, a, b, x[7], 0x676f02d9, 14);
    STEP(G, b, c, d, a, x[12], 0x8d2a4c8a, 20);

    // Word index is (3i + 5) mod 16: 5, 8, 11, 14, 1 and so on.
    STEP(H, a, b, c, d, x[5], 0xfffa3942, 4);
    STEP(H, d, a, b, c, x[8], 0x8771f681, 11);
    STEP(H, c, d, a, b, x[11], 0x6d9d6122, 16);
    STEP(H, b, c, d, a, x[14], 0xfde5380c, 23);
    STEP(H, a, b, c, d, x[1], 0xa4beea44, 4);
    STEP(H, d, a, b, c, x[4], 0x4bdecfa9, 11);
    STEP(H, c, d, a, b, x[7], 0xf6bb4b60, 16);
    STEP(H, b, c, d, a, x[10], 0xbebfbc70, 23);
    STEP(H, a, b, c, d, x[13], 0x289b7ec6, 4);
    STEP(H, d, a, b, c, x[0], 0xeaa127fa, 11);
    STEP(H, c, d, a, b, x[3], 0xd4ef3085, 16);
    STEP(H, b, c, d, a, x[6], 0x04881d05, 23);
    STEP(H, a, b, c, d, x[9], 0xd9d4d039, 4);
    STEP(H, d, a, b, c, x[12], 0xe6db99e5, 11);
    STEP(H, c, d, a, b, x[15], 0x1fa27cf8, 16);
    STEP(H, b, c, d, a, x[2], 0xc4ac5665, 23);

    // Word index is 7i mod 16: 0, 7, 14, 5, 12 and so on.
    STEP(I, a, b, c, d, x[0], 0xf4292244, 6);
    STEP(I, d, a, b, c, x[7], 0x432aff97, 10);
    STEP(I, c, d, a, b, x[14], 0xab9423a7, 15);
    STEP(I, b, c, d, a, x[5], 0xfc93a039, 21);
    STEP(I, a, b, c, d, x[12], 0x655b59c3, 6);
    STEP(I, d, a, b, c, x[3], 0x8f0ccc92, 10);
    STEP(I, c, d, a, b, x[10], 0xffeff47d, 15);
    STEP(I, b, c, d, a, x[1], 0x85845dd1, 21);
    STEP(I, a, b, c, d, x[8], 0x6fa87e4f, 6);
    STEP(I, d, a, b, c, x[15], 0xfe2ce6e0, 10);
    STEP(I, c, d, a, b, x[6], 0xa3014314, 15);
    STEP(I, b, c, d, a, x[13], 0x4e0811a1, 21);
    STEP(I, a, b, c, d, x[4], 0xf7537e82, 6);
    STEP(I, d, a, b, c, x[11], 0xbd3af235, 10);
    STEP(I, c, d, a, b, x[2], 0x2ad7d2bb, 15);
    STEP(I, b, c, d, a, x[9], 0xeb86d391, 21);

    // Adding the old state, modulo 2^32, keeps the compression from being undone by running the
    // steps backwards.
    ctx->state[0] += a;
    ctx->state[1] += b;
    ctx->state[2] += c;
    ctx->state[3] += d;
    // The block may be a secret's, such as the random generator's seed.
    secure_wipe(x, sizeof x);
}

#undef STEP

void algo_md5_update(algo_md5_context* ctx, const std::uint8_t* data, std::uint32_t length) {
    digest_blocks::update<64>(ctx, data, length, algo_md5_compress);
}

// The length is taken before padding starts, so it covers message bytes only. A 3-byte message has
// 24 bits and is encoded as 18 00 00 00 00 00 00 00.
void algo_md5_finish(algo_md5_context* ctx) {
    std::uint32_t bitsHigh = 0;
    std::uint32_t bitsLow = 0;
    digest_blocks::bitLength(ctx->countHigh, ctx->countLow, bitsHigh, bitsLow);
    std::uint8_t encoded[8];
    // MD5 stores the length low word first, the reverse of the SHA family.
    std::memcpy(encoded, &bitsLow, 4);
    std::memcpy(encoded + 4, &bitsHigh, 4);
    digest_blocks::pad<64>(ctx, encoded, algo_md5_compress);
    // The state words, little-endian, already are the digest.
}
