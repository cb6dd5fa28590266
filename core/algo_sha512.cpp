/*
 * Computes SHA-512 by giving the shared SHA-2 rounds a set of 64-bit parameters and the shared
 * block helper a 128-byte block function. A context goes through algo_sha512_starts, then
 * algo_sha512_update for each piece of input, then algo_sha512_finish, which writes the digest to
 * a separate buffer. Between calls the context carries the byte count, the chaining state and the
 * block buffer.
 */
#include "core/algo_sha512.h"

#include <cstring>

#include "core/DigestBlocks.h"
#include "core/Sha2Rounds.h"

using digest_blocks::rotr64;

namespace {

constexpr std::uint64_t sha512Init[8] = {0x6a09e667f3bcc908ULL, 0xbb67ae8584caa73bULL, 0x3c6ef372fe94f82bULL,
                                         0xa54ff53a5f1d36f1ULL, 0x510e527fade682d1ULL, 0x9b05688c2b3e6c1fULL,
                                         0x1f83d9abfb41bd6bULL, 0x5be0cd19137e2179ULL};

// The SHA-512 words, constants and rotation amounts for the shared SHA-2 rounds.
struct Sha512 {
    using Word = std::uint64_t;
    // Sizes both K and the schedule array in algo_sha512_process, so the two can't drift apart.
    static constexpr std::size_t rounds = 80;
    static constexpr Word K[rounds] = {
        0x428a2f98d728ae22ULL, 0x7137449123ef65cdULL, 0xb5c0fbcfec4d3b2fULL, 0xe9b5dba58189dbbcULL,
        0x3956c25bf348b538ULL, 0x59f111f1b605d019ULL, 0x923f82a4af194f9bULL, 0xab1c5ed5da6d8118ULL,
        0xd807aa98a3030242ULL, 0x12835b0145706fbeULL, 0x243185be4ee4b28cULL, 0x550c7dc3d5ffb4e2ULL,
        0x72be5d74f27b896fULL, 0x80deb1fe3b1696b1ULL, 0x9bdc06a725c71235ULL, 0xc19bf174cf692694ULL,
        0xe49b69c19ef14ad2ULL, 0xefbe4786384f25e3ULL, 0x0fc19dc68b8cd5b5ULL, 0x240ca1cc77ac9c65ULL,
        0x2de92c6f592b0275ULL, 0x4a7484aa6ea6e483ULL, 0x5cb0a9dcbd41fbd4ULL, 0x76f988da831153b5ULL,
        0x983e5152ee66dfabULL, 0xa831c66d2db43210ULL, 0xb00327c898fb213fULL, 0xbf597fc7beef0ee4ULL,
        0xc6e00bf33da88fc2ULL, 0xd5a79147930aa725ULL, 0x06ca6351e003826fULL, 0x142929670a0e6e70ULL,
        0x27b70a8546d22ffcULL, 0x2e1b21385c26c926ULL, 0x4d2c6dfc5ac42aedULL, 0x53380d139d95b3dfULL,
        0x650a73548baf63deULL, 0x766a0abb3c77b2a8ULL, 0x81c2c92e47edaee6ULL, 0x92722c851482353bULL,
        0xa2bfe8a14cf10364ULL, 0xa81a664bbc423001ULL, 0xc24b8b70d0f89791ULL, 0xc76c51a30654be30ULL,
        0xd192e819d6ef5218ULL, 0xd69906245565a910ULL, 0xf40e35855771202aULL, 0x106aa07032bbd1b8ULL,
        0x19a4c116b8d2d0c8ULL, 0x1e376c085141ab53ULL, 0x2748774cdf8eeb99ULL, 0x34b0bcb5e19b48a8ULL,
        0x391c0cb3c5c95a63ULL, 0x4ed8aa4ae3418acbULL, 0x5b9cca4f7763e373ULL, 0x682e6ff3d6b2b8a3ULL,
        0x748f82ee5defb2fcULL, 0x78a5636f43172f60ULL, 0x84c87814a1f0ab72ULL, 0x8cc702081a6439ecULL,
        0x90befffa23631e28ULL, 0xa4506cebde82bde9ULL, 0xbef9a3f7b2c67915ULL, 0xc67178f2e372532bULL,
        0xca273eceea26619cULL, 0xd186b8c721c0c207ULL, 0xeada7dd6cde0eb1eULL, 0xf57d4f7fee6ed178ULL,
        0x06f067aa72176fbaULL, 0x0a637dc5a2c898a6ULL, 0x113f9804bef90daeULL, 0x1b710b35131c471bULL,
        0x28db77f523047d84ULL, 0x32caab7b40c72493ULL, 0x3c9ebe0a15c9bebcULL, 0x431d67c49c100d4cULL,
        0x4cc5d4becb3e42b6ULL, 0x597f299cfc657e2aULL, 0x5fcb6fab3ad6faecULL, 0x6c44198c4a475817ULL};

    // An unconditional swap, so it yields big-endian reads only on a little-endian host;
    // storeBigEndian relies on the same byte order.
    static Word fromBigEndian(Word x) { return __builtin_bswap64(x); }
    static Word bigSigma0(Word x) { return rotr64(x, 28) ^ rotr64(x, 34) ^ rotr64(x, 39); }
    static Word bigSigma1(Word x) { return rotr64(x, 14) ^ rotr64(x, 18) ^ rotr64(x, 41); }
    // As in the other small sigma, the third term shifts, so its low bits are lost instead of
    // wrapping round to the top.
    static Word smallSigma0(Word x) { return rotr64(x, 1) ^ rotr64(x, 8) ^ (x >> 7); }
    static Word smallSigma1(Word x) { return rotr64(x, 19) ^ rotr64(x, 61) ^ (x >> 6); }
};

inline void storeBigEndian(std::uint64_t value, std::uint8_t* out) {
    value = __builtin_bswap64(value);
    // Copying through memcpy lets out have any alignment, which matters for the caller's digest
    // buffer.
    std::memcpy(out, &value, 8);
}

}  // namespace

void algo_sha512_init(algo_sha512_context* ctx) { std::memset(ctx, 0, sizeof *ctx); }

void algo_sha512_starts(algo_sha512_context* ctx) {
    // Has to precede the copy, because it zeroes the whole context, state included. It also clears
    // the counters, so a used context can be started again.
    algo_sha512_init(ctx);
    std::memcpy(ctx->state, sha512Init, sizeof sha512Init);
}

void algo_sha512_process(algo_sha512_context* ctx, const std::uint8_t* block) {
    // The schedule takes 640 bytes of stack per call, whereas SHA-256 keeps its own in the
    // context. The counters are not touched here, so a direct call adds nothing to the message
    // length.
    std::uint64_t w[Sha512::rounds];
    sha2::compress<Sha512>(ctx->state, w, block);
}

void algo_sha512_update(algo_sha512_context* ctx, const std::uint8_t* data, std::uint32_t length) {
    digest_blocks::update<128>(ctx, data, length, algo_sha512_process);
}

void algo_sha512_finish(algo_sha512_context* ctx, std::uint8_t* output) {
    std::uint64_t bitsHigh = 0;
    std::uint64_t bitsLow = 0;
    digest_blocks::bitLength(ctx->countHigh, ctx->countLow, bitsHigh, bitsLow);
    std::uint8_t encoded[16];
    // SHA-512 ends its padding with a 128-bit length, high half first. For a 3-byte message
    // bitsHigh is 0 and bitsLow 24, so encoded is fifteen zero bytes followed by 0x18.
    storeBigEndian(bitsHigh, encoded);
    storeBigEndian(bitsLow, encoded + 8);
    digest_blocks::pad<128>(ctx, encoded, algo_sha512_process);
    // Word i fills bytes 8 * i to 8 * i + 7, so output needs room for 64 bytes. The state words
    // themselves stay in host order.
    for (int i = 0; i < 8; ++i) {
        storeBigEndian(ctx->state[i], output + 8 * i);
    }
}
