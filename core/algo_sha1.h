#pragma once

#include <cstdint>

// SHA-1 as defined by FIPS 180-4, on a context whose chaining state lives in the caller's memory.
struct algo_sha1_context {
    std::uint32_t countLow;   // bytes hashed so far, low 32 bits
    std::uint32_t countHigh;  // and high 32 bits
    std::uint32_t* state;     // five chaining words
    std::uint8_t* buffer;     // 64 bytes for a partial block
};

void algo_sha1_starts(algo_sha1_context* ctx);
void algo_sha1_update(algo_sha1_context* ctx, const std::uint8_t* data, std::uint32_t length);
void algo_sha1_compress(algo_sha1_context* ctx, const std::uint8_t* block);
// Pads, appends the bit length and rewrites the state memory as the big-endian digest.
void algo_sha1_finish(algo_sha1_context* ctx);
