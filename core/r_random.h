#pragma once
// MD5-based pseudo-random generator: a 128-bit counter state whose digests are the output.
// Output may only be drawn once 256 bytes of seed material have been mixed in.

constexpr int R_ERROR_NEED_RANDOM = 0x0408;

struct R_RANDOM_STRUCT {
    unsigned int bytesNeeded;
    unsigned char state[16];
    unsigned int outputAvailable;
    unsigned char output[16];
};

int R_RandomInit(R_RANDOM_STRUCT* randomStruct);
int R_RandomUpdate(R_RANDOM_STRUCT* randomStruct, const unsigned char* block, unsigned int blockLen);
int R_GetRandomBytesNeeded(unsigned int* bytesNeeded, const R_RANDOM_STRUCT* randomStruct);
int R_GenerateBytes(unsigned char* block, unsigned int blockLen, R_RANDOM_STRUCT* randomStruct);
int R_RandomFinal(R_RANDOM_STRUCT* randomStruct);

// Initialises the structure and satisfies its seed requirement with zero bytes, which gives a
// fixed state; callers then mix in real seed material.
void InitRandomStruct(R_RANDOM_STRUCT* randomStruct);
