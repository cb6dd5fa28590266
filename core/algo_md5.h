#pragma once

#include <cstdint>

// MD5 as defined by RFC 1321, on a context whose chaining state lives in the caller's memory.
struct algo_md5_context {
    std::uint32_t countLow;   // bytes hashed so far, low 32 bits
    std::uint32_t countHigh;  // and high 32 bits
    std::uint32_t* state;     // four chaining words
    std::uint8_t* buffer;     // 64 bytes for a partial block
};

void algo_md5_starts(algo_md5_context* ctx);
void algo_md5_update(algo_md5_context* ctx, const std::uint8_t* data, std::uint32_t length);
void algo_md5_compress(algo_md5_context* ctx, const std::uint8_t* block);
// Pads, appends the bit length and leaves the digest (little-endian words) in the state memory.
void algo_md5_finish(algo_md5_context* ctx);
