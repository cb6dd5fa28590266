#pragma once

#include <cstdint>

// SHA-512 as defined by FIPS 180-4; this context keeps its chaining state inside itself.
struct algo_sha512_context {
    std::uint64_t countLow;   // bytes hashed so far, low 64 bits
    std::uint64_t countHigh;  // and high 64 bits
    std::uint64_t state[8];
    std::uint8_t buffer[128];
};

// Zeroes the whole context.
void algo_sha512_init(algo_sha512_context* ctx);
void algo_sha512_starts(algo_sha512_context* ctx);
void algo_sha512_update(algo_sha512_context* ctx, const std::uint8_t* data, std::uint32_t length);
void algo_sha512_process(algo_sha512_context* ctx, const std::uint8_t* block);
// Pads, appends the bit length and writes the 64 digest bytes to output.
void algo_sha512_finish(algo_sha512_context* ctx, std::uint8_t* output);
