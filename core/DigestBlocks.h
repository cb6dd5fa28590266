#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/swapbytes_u4.h"

// What the MD5 and SHA algorithm functions have in common: the word operations, buffered update
// over a context with countLow/countHigh byte counters and a partial-block buffer, and the final
// padding. Each algorithm brings its compression function and its length encoding; SHA-1 and
// SHA-256, which encode it alike, share finishBigEndian32.
namespace digest_blocks {

inline std::uint32_t rotl32(std::uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

inline std::uint32_t rotr32(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

inline std::uint64_t rotr64(std::uint64_t x, int n) { return (x >> n) | (x << (64 - n)); }

// The bitwise choice and majority functions of the SHA family, for 32- and 64-bit words.
template <typename Word>
inline Word choose(Word x, Word y, Word z) {
    return z ^ (x & (y ^ z));
}

template <typename Word>
inline Word majority(Word x, Word y, Word z) {
    return (x & y) | (z & (x | y));
}

template <std::size_t BlockSize, typename Context, typename Compress>
void update(Context* ctx, const std::uint8_t* data, std::uint32_t length, Compress compress) {
    if (length == 0) {
        return;
    }
    std::size_t waiting = static_cast<std::size_t>(ctx->countLow % BlockSize);
    ctx->countLow += length;
    if (ctx->countLow < length) {
        ++ctx->countHigh;
    }
    const std::size_t room = BlockSize - waiting;
    if (waiting != 0 && length >= room) {
        std::memcpy(ctx->buffer + waiting, data, room);
        compress(ctx, ctx->buffer);
        data += room;
        length -= static_cast<std::uint32_t>(room);
        waiting = 0;
    }
    while (length >= BlockSize) {
        compress(ctx, data);
        data += BlockSize;
        length -= static_cast<std::uint32_t>(BlockSize);
    }
    if (length != 0) {
        std::memcpy(ctx->buffer + waiting, data, length);
    }
}

// Appends 0x80, zeros up to the length field and the encoded bit length, which the caller
// computed from the counters before this call.
template <std::size_t BlockSize, std::size_t LengthSize, typename Context, typename Compress>
void pad(Context* ctx, const std::uint8_t (&encodedLength)[LengthSize], Compress compress) {
    static const std::uint8_t padding[BlockSize] = {0x80};
    const std::size_t lengthOffset = BlockSize - LengthSize;
    const std::size_t waiting = static_cast<std::size_t>(ctx->countLow % BlockSize);
    const std::size_t padSize =
        waiting < lengthOffset ? lengthOffset - waiting : BlockSize + lengthOffset - waiting;
    update<BlockSize>(ctx, padding, static_cast<std::uint32_t>(padSize), compress);
    update<BlockSize>(ctx, encodedLength, static_cast<std::uint32_t>(LengthSize), compress);
}

// The bit length of a byte count held as (high, low) words.
template <typename Word>
void bitLength(Word countHigh, Word countLow, Word& bitsHigh, Word& bitsLow) {
    constexpr int wordBits = sizeof(Word) * 8;
    bitsHigh = static_cast<Word>((countHigh << 3) | (countLow >> (wordBits - 3)));
    bitsLow = static_cast<Word>(countLow << 3);
}

// The finish of the algorithms with a 64-bit big-endian length field and 32-bit chaining words
// (SHA-1, SHA-256): pads, then rewrites the state words big-endian, which makes them the digest.
template <std::size_t StateWords, typename Context, typename Compress>
void finishBigEndian32(Context* ctx, Compress compress) {
    std::uint32_t bits[2];
    bitLength(ctx->countHigh, ctx->countLow, bits[0], bits[1]);
    bits[0] = swapbytes_u4(bits[0]);
    bits[1] = swapbytes_u4(bits[1]);
    std::uint8_t encoded[8];
    std::memcpy(encoded, bits, sizeof encoded);
    pad<64>(ctx, encoded, compress);
    for (std::size_t i = 0; i < StateWords; ++i) {
        ctx->state[i] = swapbytes_u4(ctx->state[i]);
    }
}

}  // namespace digest_blocks
