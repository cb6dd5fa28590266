/*
 * Turns seed material into pseudo-random bytes by hashing a 16-byte counter with MD5. Each update
 * adds the digest of a seed block to the counter and lowers the count of seed bytes still needed.
 * Once that count is zero, generation hashes the counter, steps it by one and hands out the
 * digest, keeping unused bytes for the next call. A structure has to be initialised first, then
 * updated, then drawn from.
 */
#include "core/r_random.h"

#include <cstring>

#include "core/CMD5.h"
#include "core/secure_wipe.h"

namespace {

constexpr unsigned int SEED_BYTES = 256;

void md5(unsigned char digest[16], const unsigned char* data, unsigned int length) {
    crypto::CMD5 hash;
    hash.hashInit(data, 0, length);
    hash.hashFinal(digest);
}

// state += addend, both 128-bit big-endian; the final carry is dropped.
void addBigEndian(unsigned char state[16], const unsigned char addend[16]) {
    unsigned int carry = 0;
    for (int i = 15; i >= 0; --i) {
        // The sum is at most 255 + 255 + 1 = 511, so the carry passed on is 0 or 1.
        carry += static_cast<unsigned int>(state[i]) + addend[i];
        state[i] = static_cast<unsigned char>(carry);
        carry >>= 8;
    }
}

void increment(unsigned char state[16]) {
    // A byte that wraps to zero carries into the one before it: 00 FF becomes 01 00.
    for (int i = 15; i >= 0; --i)
        if (++state[i] != 0) break;
}

}  // namespace

int R_RandomInit(R_RANDOM_STRUCT* randomStruct) {
    randomStruct->bytesNeeded = SEED_BYTES;
    std::memset(randomStruct->state, 0, sizeof(randomStruct->state));
    randomStruct->outputAvailable = 0;
    return 0;
}

int R_RandomUpdate(R_RANDOM_STRUCT* randomStruct, const unsigned char* block, unsigned int blockLen) {
    unsigned char digest[16];
    md5(digest, block, blockLen);
    addBigEndian(randomStruct->state, digest);
    // Clamped because the count is unsigned: with 10 bytes needed, a 64-byte block leaves 0
    // instead of wrapping.
    randomStruct->bytesNeeded =
        blockLen < randomStruct->bytesNeeded ? randomStruct->bytesNeeded - blockLen : 0;
    secure_wipe(digest, sizeof(digest));
    return 0;
}

int R_GetRandomBytesNeeded(unsigned int* bytesNeeded, const R_RANDOM_STRUCT* randomStruct) {
    *bytesNeeded = randomStruct->bytesNeeded;
    return 0;
}

int R_GenerateBytes(unsigned char* block, unsigned int blockLen, R_RANDOM_STRUCT* randomStruct) {
    if (randomStruct->bytesNeeded != 0) return R_ERROR_NEED_RANDOM;
    unsigned int available = randomStruct->outputAvailable;
    while (blockLen > available) {
        // Unused bytes sit at the end of output: with 5 left, they start at offset 11.
        std::memcpy(block, randomStruct->output + 16 - available, available);
        block += available;
        blockLen -= available;
        md5(randomStruct->output, randomStruct->state, 16);
        increment(randomStruct->state);
        available = 16;
    }
    std::memcpy(block, randomStruct->output + 16 - available, blockLen);
    randomStruct->outputAvailable = available - blockLen;
    return 0;
}

int R_RandomFinal(R_RANDOM_STRUCT* randomStruct) {
    secure_wipe(randomStruct, sizeof(*randomStruct));
    return 0;
}

void InitRandomStruct(R_RANDOM_STRUCT* randomStruct) {
    static const unsigned char zero = 0;
    R_RandomInit(randomStruct);
    while (randomStruct->bytesNeeded != 0) R_RandomUpdate(randomStruct, &zero, 1);
}
