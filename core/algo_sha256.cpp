/*
 * Computes SHA-256 incrementally over a context the caller owns. algo_sha256_starts loads the
 * initial chaining state, algo_sha256_update hands input to the shared block helper with
 * algo_sha256_compress as its 64-byte block function, and algo_sha256_finish pads and leaves the
 * digest in the context's own state words. The message schedule sits in the context too, so one
 * context must not be used by two threads at once.
 */
#include "core/algo_sha256.h"

#include <cstring>

#include "core/DigestBlocks.h"
#include "core/swapbytes_u4.h"

using digest_blocks::rotr32;

namespace {

constexpr std::uint32_t sha256Init[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                         0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

constexpr std::uint32_t K[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

inline std::uint32_t bigSigma0(std::uint32_t x) { return rotr32(x, 2) ^ rotr32(x, 13) ^ rotr32(x, 22); }

inline std::uint32_t bigSigma1(std::uint32_t x) { return rotr32(x, 6) ^ rotr32(x, 11) ^ rotr32(x, 25); }

// The last term is a shift, not a rotation: the low 3 bits of x drop out of it.
inline std::uint32_t smallSigma0(std::uint32_t x) { return rotr32(x, 7) ^ rotr32(x, 18) ^ (x >> 3); }

inline std::uint32_t smallSigma1(std::uint32_t x) { return rotr32(x, 17) ^ rotr32(x, 19) ^ (x >> 10); }

// Selects bit by bit without branching: where x is 1, y ^ z cancels z and leaves y; where x is 0,
// z stays.
inline std::uint32_t choose(std::uint32_t x, std::uint32_t y, std::uint32_t z) { return z ^ (x & (y ^ z)); }

inline std::uint32_t majority(std::uint32_t x, std::uint32_t y, std::uint32_t z) {
    return (x & y) | (z & (x | y));
}

}  // namespace

// One round; instead of shifting eight variables the callers rotate the names.
#define ROUND(a, b, c, d, e, f, g, h, t)                                                   \
    do {                                                                                   \
        const std::uint32_t t1 = (h) + bigSigma1(e) + choose((e), (f), (g)) + K[t] + w[t]; \
        (d) += t1;                                                                         \
        (h) = t1 + bigSigma0(a) + majority((a), (b), (c));                                 \
    } while (false)

void algo_sha256_starts(algo_sha256_context* ctx) {
    ctx->countLow = 0;
    ctx->countHigh = 0;
    std::memcpy(ctx->state, sha256Init, sizeof sha256Init);
}

void algo_sha256_compress(algo_sha256_context* ctx, const std::uint8_t* block) {
    std::uint32_t* w = ctx->schedule;
    std::memcpy(w, block, 64);
    // Message words are big-endian; on a little-endian host the swap turns bytes 61 62 63 80 into
    // 0x61626380.
    for (int t = 0; t < 16; ++t) {
        w[t] = swapbytes_u4(w[t]);
    }
    // Must run upwards, since w[18] already reads the w[16] made two steps earlier.
    for (int t = 16; t < 64; ++t) {
        w[t] = smallSigma1(w[t - 2]) + w[t - 7] + smallSigma0(w[t - 15]) + w[t - 16];
    }

    std::uint32_t a = ctx->state[0];
    std::uint32_t b = ctx->state[1];
    std::uint32_t c = ctx->state[2];
    std::uint32_t d = ctx->state[3];
    std::uint32_t e = ctx->state[4];
    std::uint32_t f = ctx->state[5];
    std::uint32_t g = ctx->state[6];
    std::uint32_t h = ctx->state[7];
    // A round writes only the variables passed as d and h, and the next call passes the old h as
    // its a. After eight calls the names are back in their first places, hence the step of 8 and
    // the pairing of a with state[0] below.
    for (int t = 0; t < 64; t += 8) {
        ROUND(a, b, c, d, e, f, g, h, t);
        ROUND(h, a, b, c, d, e, f, g, t + 1);
        ROUND(g, h, a, b, c, d, e, f, t + 2);
        ROUND(f, g, h, a, b, c, d, e, t + 3);
        ROUND(e, f, g, h, a, b, c, d, t + 4);
        ROUND(d, e, f, g, h, a, b, c, t + 5);
        ROUND(c, d, e, f, g, h, a, b, t + 6);
        ROUND(b, c, d, e, f, g, h, a, t + 7);
    }
    ctx->state[0] += a;
    ctx->state[1] += b;
    ctx->state[2] += c;
    ctx->state[3] += d;
    ctx->state[4] += e;
    ctx->state[5] += f;
    ctx->state[6] += g;
    ctx->state[7] += h;
}

#undef ROUND

void algo_sha256_update(algo_sha256_context* ctx, const std::uint8_t* data, std::uint32_t length) {
    digest_blocks::update<64>(ctx, data, length, algo_sha256_compress);
}

void algo_sha256_finish(algo_sha256_context* ctx) {
    std::uint32_t bits[2];
    // Taken before padding, so only message bytes count: a 3-byte message gives 24 bits, encoded
    // as seven zero bytes and 0x18.
    digest_blocks::bitLength(ctx->countHigh, ctx->countLow, bits[0], bits[1]);
    bits[0] = swapbytes_u4(bits[0]);
    bits[1] = swapbytes_u4(bits[1]);
    std::uint8_t encoded[8];
    std::memcpy(encoded, bits, sizeof encoded);
    digest_blocks::pad<64>(ctx, encoded, algo_sha256_compress);
    // From here on state holds digest bytes in output order, not a chaining value; hashing again
    // needs algo_sha256_starts first.
    for (int i = 0; i < 8; ++i) {
        ctx->state[i] = swapbytes_u4(ctx->state[i]);
    }
}
