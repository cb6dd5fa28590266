/*
 * Computes SHA-1 digests incrementally, with the same start, update and finish sequence as the MD5
 * code. Input reaches algo_sha1_compress one 64-byte block at a time through the shared block
 * helpers, and each block is folded into the five chaining words. Finishing turns those words into
 * digest bytes in place, so the context has to be started again before it can hash another
 * message.
 */
#include "core/algo_sha1.h"

#include <cstring>

#include "core/DigestBlocks.h"
#include "core/swapbytes_u4.h"

using digest_blocks::choose;
using digest_blocks::majority;
using digest_blocks::rotl32;

namespace {

constexpr std::uint32_t sha1Init[5] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476, 0xc3d2e1f0};

// Used for rounds 20 to 39 and again for 60 to 79, with different constants.
inline std::uint32_t parity(std::uint32_t x, std::uint32_t y, std::uint32_t z) { return x ^ y ^ z; }

}  // namespace

// Message word t, from the block for t < 16, else expanded in place in a 16-word window.
#define W(t)                     \
    (w[(t)&15] = (t) < 16        \
                     ? w[(t)&15] \
                     : rotl32(w[((t) + 13) & 15] ^ w[((t) + 8) & 15] ^ w[((t) + 2) & 15] ^ w[(t)&15], 1))

// One round: e += (a <<< 5) + f(b, c, d) + k + W(t); b <<<= 30. The callers rotate the names.
#define ROUND(f, k, a, b, c, d, e, t)                      \
    (e) += rotl32((a), 5) + f((b), (c), (d)) + (k) + W(t); \
    (b) = rotl32((b), 30)

// Five rounds, after which the names are back in their starting places.
#define FIVE(f, k, t)                    \
    ROUND(f, k, a, b, c, d, e, (t));     \
    ROUND(f, k, e, a, b, c, d, (t) + 1); \
    ROUND(f, k, d, e, a, b, c, (t) + 2); \
    ROUND(f, k, c, d, e, a, b, (t) + 3); \
    ROUND(f, k, b, c, d, e, a, (t) + 4)

void algo_sha1_starts(algo_sha1_context* ctx) {
    ctx->countLow = 0;
    ctx->countHigh = 0;
    std::memcpy(ctx->state, sha1Init, sizeof sha1Init);
}

void algo_sha1_compress(algo_sha1_context* ctx, const std::uint8_t* block) {
    std::uint32_t w[16];
    std::memcpy(w, block, sizeof w);
    // Message words are big-endian while the host is little-endian, so each one is swapped before
    // use.
    for (std::uint32_t& word : w) {
        word = swapbytes_u4(word);
    }
    std::uint32_t a = ctx->state[0];
    std::uint32_t b = ctx->state[1];
    std::uint32_t c = ctx->state[2];
    std::uint32_t d = ctx->state[3];
    std::uint32_t e = ctx->state[4];

    // Rounds must run in rising t: from t = 16 on, W(t) overwrites the word of 16 rounds earlier.
    // For t = 16 it combines slots 13, 8, 2 and 0, then stores into slot 0.
    for (int t = 0; t < 20; t += 5) {
        FIVE(choose, 0x5a827999u, t);
    }
    for (int t = 20; t < 40; t += 5) {
        FIVE(parity, 0x6ed9eba1u, t);
    }
    for (int t = 40; t < 60; t += 5) {
        FIVE(majority, 0x8f1bbcdcu, t);
    }
    for (int t = 60; t < 80; t += 5) {
        FIVE(parity, 0xca62c1d6u, t);
    }

    // The working values are added to the old state, not stored over it, which chains this block
    // to those before it.
    ctx->state[0] += a;
    ctx->state[1] += b;
    ctx->state[2] += c;
    ctx->state[3] += d;
    ctx->state[4] += e;
}

#undef FIVE
#undef ROUND
#undef W

void algo_sha1_update(algo_sha1_context* ctx, const std::uint8_t* data, std::uint32_t length) {
    digest_blocks::update<64>(ctx, data, length, algo_sha1_compress);
}

void algo_sha1_finish(algo_sha1_context* ctx) {
    digest_blocks::finishBigEndian32<5>(ctx, algo_sha1_compress);
}
