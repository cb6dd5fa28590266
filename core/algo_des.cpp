/*
 * Runs DES and triple DES on single 8-byte blocks. The bit permutations and S-boxes are turned
 * into lookup tables at compile time. A key becomes a schedule of 32 words, two per round, and
 * decryption uses the same rounds with the pairs in reverse order. Contexts hold the encryption
 * schedules in esk and the decryption ones in dsk; cryptBlock makes one pass over them for DES and
 * three for triple DES. A context must be filled by a key-setting function before its schedules
 * are used.
 */
#include "core/algo_des.h"

#include "core/secure_wipe.h"

namespace {

// Tables as printed in FIPS 46-3: entry i names the input bit (1 = most significant) that
// becomes output bit i + 1.
constexpr int initialPermutation[64] = {58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,
                                        62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,
                                        57, 49, 41, 33, 25, 17, 9,  1, 59, 51, 43, 35, 27, 19, 11, 3,
                                        61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7};

constexpr int permutationP[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                                  2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};

// Bits 8, 16 and so on up to 64, the parity bits, do not occur, so key parity is ignored. The
// first 28 entries give C, the other 28 give D.
constexpr int permutedChoice1[56] = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18,
                                     10, 2,  59, 51, 43, 35, 27, 19, 11, 3,  60, 52, 44, 36,
                                     63, 55, 47, 39, 31, 23, 15, 7,  62, 54, 46, 38, 30, 22,
                                     14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};

constexpr int permutedChoice2[48] = {14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,
                                     26, 8,  16, 7,  27, 20, 13, 2,  41, 52, 31, 37, 47, 55, 30, 40,
                                     51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};

// The shifts add up to 28, so C and D are back at their starting values after round 16.
constexpr int keyShifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};

constexpr std::uint8_t sBoxes[8][4][16] = {{{14, 4, 13, 1, 2, 15, 11, 8, 3, 10, 6, 12, 5, 9, 0, 7},
                                            {0, 15, 7, 4, 14, 2, 13, 1, 10, 6, 12, 11, 9, 5, 3, 8},
                                            {4, 1, 14, 8, 13, 6, 2, 11, 15, 12, 9, 7, 3, 10, 5, 0},
                                            {15, 12, 8, 2, 4, 9, 1, 7, 5, 11, 3, 14, 10, 0, 6, 13}},
                                           {{15, 1, 8, 14, 6, 11, 3, 4, 9, 7, 2, 13, 12, 0, 5, 10},
                                            {3, 13, 4, 7, 15, 2, 8, 14, 12, 0, 1, 10, 6, 9, 11, 5},
                                            {0, 14, 7, 11, 10, 4, 13, 1, 5, 8, 12, 6, 9, 3, 2, 15},
                                            {13, 8, 10, 1, 3, 15, 4, 2, 11, 6, 7, 12, 0, 5, 14, 9}},
                                           {{10, 0, 9, 14, 6, 3, 15, 5, 1, 13, 12, 7, 11, 4, 2, 8},
                                            {13, 7, 0, 9, 3, 4, 6, 10, 2, 8, 5, 14, 12, 11, 15, 1},
                                            {13, 6, 4, 9, 8, 15, 3, 0, 11, 1, 2, 12, 5, 10, 14, 7},
                                            {1, 10, 13, 0, 6, 9, 8, 7, 4, 15, 14, 3, 11, 5, 2, 12}},
                                           {{7, 13, 14, 3, 0, 6, 9, 10, 1, 2, 8, 5, 11, 12, 4, 15},
                                            {13, 8, 11, 5, 6, 15, 0, 3, 4, 7, 2, 12, 1, 10, 14, 9},
                                            {10, 6, 9, 0, 12, 11, 7, 13, 15, 1, 3, 14, 5, 2, 8, 4},
                                            {3, 15, 0, 6, 10, 1, 13, 8, 9, 4, 5, 11, 12, 7, 2, 14}},
                                           {{2, 12, 4, 1, 7, 10, 11, 6, 8, 5, 3, 15, 13, 0, 14, 9},
                                            {14, 11, 2, 12, 4, 7, 13, 1, 5, 0, 15, 10, 3, 9, 8, 6},
                                            {4, 2, 1, 11, 10, 13, 7, 8, 15, 9, 12, 5, 6, 3, 0, 14},
                                            {11, 8, 12, 7, 1, 14, 2, 13, 6, 15, 0, 9, 10, 4, 5, 3}},
                                           {{12, 1, 10, 15, 9, 2, 6, 8, 0, 13, 3, 4, 14, 7, 5, 11},
                                            {10, 15, 4, 2, 7, 12, 9, 5, 6, 1, 13, 14, 0, 11, 3, 8},
                                            {9, 14, 15, 5, 2, 8, 12, 3, 7, 0, 4, 10, 1, 13, 11, 6},
                                            {4, 3, 2, 12, 9, 5, 15, 10, 11, 14, 1, 7, 6, 0, 8, 13}},
                                           {{4, 11, 2, 14, 15, 0, 8, 13, 3, 12, 9, 7, 5, 10, 6, 1},
                                            {13, 0, 11, 7, 4, 9, 1, 10, 14, 3, 5, 12, 2, 15, 8, 6},
                                            {1, 4, 11, 13, 12, 3, 7, 14, 10, 15, 6, 8, 0, 5, 9, 2},
                                            {6, 11, 13, 8, 1, 4, 10, 7, 9, 5, 0, 15, 14, 2, 3, 12}},
                                           {{13, 2, 8, 4, 6, 15, 11, 1, 10, 9, 3, 14, 5, 0, 12, 7},
                                            {1, 15, 13, 8, 10, 3, 7, 4, 12, 5, 6, 11, 0, 14, 9, 2},
                                            {7, 11, 4, 1, 9, 12, 14, 2, 0, 6, 10, 13, 15, 3, 5, 8},
                                            {2, 1, 14, 7, 4, 10, 8, 13, 15, 12, 9, 0, 3, 5, 6, 11}}};

// Applies a table to the low inputBits bits of value (bit 1 being the most significant of them).
constexpr std::uint64_t permute(std::uint64_t value, const int* table, int outputBits, int inputBits) {
    std::uint64_t out = 0;
    for (int i = 0; i < outputBits; ++i) {
        // Entry 58 with 64 input bits shifts right by 6 to reach its bit. The bit taken first ends
        // as the most significant of the outputBits.
        out = (out << 1) | ((value >> (inputBits - table[i])) & 1);
    }
    return out;
}

// A permutation of up to 64 input bits split into one lookup per input byte; the results are ORed.
struct BytePermutation {
    int inputBits = 0;
    // Indexed by input byte, most significant first, and its value. With 56 input bits the eighth
    // table stays zero and is not read.
    std::uint64_t part[8][256] = {};
};

constexpr BytePermutation makeBytePermutation(const int* table, int outputBits, int inputBits) {
    BytePermutation p;
    p.inputBits = inputBits;
    for (int byte = 0; byte < inputBits / 8; ++byte) {
        for (int value = 0; value < 256; ++value) {
            // A permutation moves each bit independently of the others, so permuting every byte
            // value alone in its place and ORing the parts gives the whole result. Byte 0 goes to
            // bit 56 upwards for 64 input bits and to bit 48 upwards for 56.
            const std::uint64_t placed = static_cast<std::uint64_t>(value) << (inputBits - 8 - 8 * byte);
            p.part[byte][value] = permute(placed, table, outputBits, inputBits);
        }
    }
    return p;
}

struct InverseTable {
    int entry[64] = {};
};

constexpr InverseTable invert(const int* table) {
    InverseTable inverse;
    for (int i = 0; i < 64; ++i) {
        // Entry 0 of the initial permutation is 58: input bit 58 goes to output bit 1, so the
        // inverse entry 57 becomes 1. The table must hold each of 1 to 64 once; a missing number
        // would leave a 0 entry and a shift by 64 in permute, which a constant expression does not
        // allow.
        inverse.entry[table[i] - 1] = i + 1;
    }
    return inverse;
}

constexpr InverseTable finalPermutation = invert(initialPermutation);
constexpr BytePermutation ipLookup = makeBytePermutation(initialPermutation, 64, 64);
constexpr BytePermutation fpLookup = makeBytePermutation(finalPermutation.entry, 64, 64);
constexpr BytePermutation pc1Lookup = makeBytePermutation(permutedChoice1, 56, 64);
constexpr BytePermutation pc2Lookup = makeBytePermutation(permutedChoice2, 48, 56);

// For each S-box, its 4-bit output for every 6-bit input, already moved through P.
struct SpBoxes {
    std::uint32_t box[8][64] = {};
};

constexpr SpBoxes makeSpBoxes() {
    SpBoxes sp;
    for (int s = 0; s < 8; ++s) {
        for (int six = 0; six < 64; ++six) {
            // The outer two bits choose the row, the middle four the column: six = 45 (101101)
            // gives row 3 and column 6.
            const int row = ((six >> 4) & 2) | (six & 1);
            const int column = (six >> 1) & 0xF;
            // Box 0 fills the top four bits and box 7 the lowest four, so after P the eight
            // outputs still occupy separate bits and feistel can simply OR them.
            const std::uint64_t placed = static_cast<std::uint64_t>(sBoxes[s][row][column]) << (28 - 4 * s);
            sp.box[s][six] = static_cast<std::uint32_t>(permute(placed, permutationP, 32, 32));
        }
    }
    return sp;
}

constexpr SpBoxes spBoxes = makeSpBoxes();

std::uint64_t applyLookup(const BytePermutation& p, std::uint64_t value) {
    std::uint64_t out = 0;
    for (int byte = 0; byte < p.inputBits / 8; ++byte) {
        out |= p.part[byte][(value >> (p.inputBits - 8 - 8 * byte)) & 0xFF];
    }
    return out;
}

// n must be 1 to 31: 0 would shift by 32, which is undefined.
inline std::uint32_t rotl32(std::uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// The cipher function f(R, K). Six-bit group j of the expansion E(R) is R rotated so that
// bits 4j .. 4j + 5 (bit 0 being bit 32 of R) land in the low six bits.
inline std::uint32_t feistel(std::uint32_t r, std::uint32_t keyHigh, std::uint32_t keyLow) {
    // The schedule keeps each six-bit key group in its own byte, so shifting by whole bytes lines
    // it up with the rotated R. The mask after the XOR drops the neighbouring bits of both. For
    // box 0, rotating by 5 brings bit 32 and bits 1 to 5 of R to the low end.
    return spBoxes.box[0][(rotl32(r, 5) ^ (keyHigh >> 24)) & 0x3F] |
           spBoxes.box[1][(rotl32(r, 9) ^ (keyHigh >> 16)) & 0x3F] |
           spBoxes.box[2][(rotl32(r, 13) ^ (keyHigh >> 8)) & 0x3F] |
           spBoxes.box[3][(rotl32(r, 17) ^ keyHigh) & 0x3F] |
           spBoxes.box[4][(rotl32(r, 21) ^ (keyLow >> 24)) & 0x3F] |
           spBoxes.box[5][(rotl32(r, 25) ^ (keyLow >> 16)) & 0x3F] |
           spBoxes.box[6][(rotl32(r, 29) ^ (keyLow >> 8)) & 0x3F] |
           spBoxes.box[7][(rotl32(r, 1) ^ keyLow) & 0x3F];
}

// Sixteen rounds with one schedule, ending with the swap of the halves, so that running this
// several times between IP and IP^-1 chains whole DES operations.
void sixteenRounds(const std::uint32_t* schedule, std::uint32_t& left, std::uint32_t& right) {
    for (int round = 0; round < 16; ++round) {
        const std::uint32_t next = left ^ feistel(right, schedule[2 * round], schedule[2 * round + 1]);
        left = right;
        right = next;
    }
    // The IP^-1 and IP between two chained operations cancel out, so the swapped halves are
    // exactly the input the next pass needs.
    const std::uint32_t swapped = left;
    left = right;
    right = swapped;
}

// Runs the block through IP, passes of sixteen rounds with consecutive 32-word schedules, and IP^-1.
void cryptBlock(const std::uint32_t* schedules, int passes, const std::uint8_t* input, std::uint8_t* output) {
    // The whole input is read before any output is written, so both may be the same buffer. Bytes
    // are taken most significant first.
    std::uint64_t block = 0;
    for (int i = 0; i < 8; ++i) {
        block = (block << 8) | input[i];
    }
    block = applyLookup(ipLookup, block);
    auto left = static_cast<std::uint32_t>(block >> 32);
    auto right = static_cast<std::uint32_t>(block);
    for (int pass = 0; pass < passes; ++pass) {
        sixteenRounds(schedules + 32 * pass, left, right);
    }
    block = applyLookup(fpLookup, (static_cast<std::uint64_t>(left) << 32) | right);
    for (int i = 7; i >= 0; --i) {
        output[i] = static_cast<std::uint8_t>(block);
        block >>= 8;
    }
}

void reverseRounds(const std::uint32_t* schedule, std::uint32_t* reversed) {
    for (int round = 0; round < 16; ++round) {
        // Round 0 takes words 30 and 31, round 15 words 0 and 1; the two words of a pair keep
        // their order. Source and target must not overlap, as the first words written would be
        // read again later.
        reversed[2 * round] = schedule[30 - 2 * round];
        reversed[2 * round + 1] = schedule[31 - 2 * round];
    }
}

}  // namespace

void algo_DES_KeySchedule(const std::uint8_t* key, std::uint32_t* schedule) {
    std::uint64_t keyBits = 0;
    for (int i = 0; i < 8; ++i) {
        keyBits = (keyBits << 8) | key[i];
    }
    const std::uint64_t cd = applyLookup(pc1Lookup, keyBits);
    std::uint32_t c = static_cast<std::uint32_t>(cd >> 28) & 0x0FFFFFFF;
    std::uint32_t d = static_cast<std::uint32_t>(cd) & 0x0FFFFFFF;
    for (int round = 0; round < 16; ++round) {
        const int shift = keyShifts[round];
        // A rotation within 28 bits: the mask removes what leaves at the top, and the right shift
        // brings it back at the bottom. 0x8000000 shifted by 1 becomes 0x0000001.
        c = ((c << shift) | (c >> (28 - shift))) & 0x0FFFFFFF;
        d = ((d << shift) | (d >> (28 - shift))) & 0x0FFFFFFF;
        const std::uint64_t roundKey = applyLookup(pc2Lookup, (static_cast<std::uint64_t>(c) << 28) | d);
        // Six-bit groups 1-4 in the bytes of the first word, groups 5-8 in the second.
        std::uint32_t high = 0;
        std::uint32_t low = 0;
        for (int group = 0; group < 4; ++group) {
            // In the first turn the shifts are 42 and 18, which reach groups 1 and 5. After four
            // turns each group sits in the byte of its word where feistel looks for it.
            high = (high << 8) | static_cast<std::uint32_t>((roundKey >> (42 - 6 * group)) & 0x3F);
            low = (low << 8) | static_cast<std::uint32_t>((roundKey >> (18 - 6 * group)) & 0x3F);
        }
        schedule[2 * round] = high;
        schedule[2 * round + 1] = low;
    }
}

void algo_DES_Setkey(_DES_Context* ctx, const std::uint8_t* key) {
    algo_DES_KeySchedule(key, ctx->esk);
    reverseRounds(ctx->esk, ctx->dsk);
}

void algo_DES_Set3keys(_3DES_Context* ctx, const std::uint8_t* key1, const std::uint8_t* key2,
                       const std::uint8_t* key3) {
    // Each schedule is built straight into its place, so no copy of key material is left behind.
    algo_DES_KeySchedule(key1, ctx->esk);
    // esk ends as key 1 forward, key 2 reversed, key 3 forward; dsk as key 3 reversed, key 2
    // forward, key 1 reversed. Decryption undoes the last operation first, so key 1 lands at the
    // end of dsk. Three equal keys make the first two passes cancel and leave single DES.
    reverseRounds(ctx->esk, ctx->dsk + 64);
    algo_DES_KeySchedule(key2, ctx->dsk + 32);
    reverseRounds(ctx->dsk + 32, ctx->esk + 32);
    algo_DES_KeySchedule(key3, ctx->esk + 64);
    reverseRounds(ctx->esk + 64, ctx->dsk);
}

void algo_DES_Set2keys(_3DES_Context* ctx, const std::uint8_t* key1, const std::uint8_t* key2) {
    algo_DES_Set3keys(ctx, key1, key2, key1);
}

void algo_DES_DESProcess(const std::uint8_t* key, const std::uint8_t* input, std::uint8_t* output, int mode) {
    _DES_Context ctx;
    algo_DES_Setkey(&ctx, key);
    // Mode 1 encrypts; every other value decrypts.
    cryptBlock(mode == 1 ? ctx.esk : ctx.dsk, 1, input, output);
    // The round keys are picked straight from the key's bits, so the context is as secret as the
    // key and is cleared before its stack space is reused.
    secure_wipe(&ctx, sizeof ctx);
}

void algo_DES_3DESProcess(std::uint8_t keyLength, const std::uint8_t* key, const std::uint8_t* input,
                          std::uint8_t* output, int mode) {
    _3DES_Context ctx;
    // 16 means two 8-byte keys; any other length reads 24 bytes from key.
    if (keyLength == 16) {
        algo_DES_Set2keys(&ctx, key, key + 8);
    } else {
        algo_DES_Set3keys(&ctx, key, key + 8, key + 16);
    }
    cryptBlock(mode == 1 ? ctx.esk : ctx.dsk, 3, input, output);
    secure_wipe(&ctx, sizeof ctx);
}
