#pragma once

#include <cstdint>

// DES (FIPS 46-3) and triple-DES (TDEA, NIST SP 800-67) on single 8-byte blocks. Blocks are
// big-endian; key parity bits are ignored and weak keys accepted. Mode 1 encrypts, any other
// value decrypts.

// Single-DES key schedule: 16 round keys as 32 words for encryption, then the same round keys
// in reverse round order for decryption.
struct _DES_Context {
    std::uint32_t esk[32];
    std::uint32_t dsk[32];
};

// Triple-DES schedule: E(K1) D(K2) E(K3) for encryption, D(K3) E(K2) D(K1) for decryption.
struct _3DES_Context {
    std::uint32_t esk[96];
    std::uint32_t dsk[96];
};

void algo_DES_KeySchedule(const std::uint8_t* key, std::uint32_t* schedule);
void algo_DES_Setkey(_DES_Context* ctx, const std::uint8_t* key);
void algo_DES_Set2keys(_3DES_Context* ctx, const std::uint8_t* key1, const std::uint8_t* key2);
void algo_DES_Set3keys(_3DES_Context* ctx, const std::uint8_t* key1, const std::uint8_t* key2,
                       const std::uint8_t* key3);

// One block of single DES; the key schedule is built for the call and wiped afterwards.
void algo_DES_DESProcess(const std::uint8_t* key, const std::uint8_t* input, std::uint8_t* output, int mode);
// One block of triple-DES. A key length of 16 takes K1 = key[0..7], K2 = key[8..15], K3 = K1;
// any other length takes three keys from key[0..23].
void algo_DES_3DESProcess(std::uint8_t keyLength, const std::uint8_t* key, const std::uint8_t* input,
                          std::uint8_t* output, int mode);
