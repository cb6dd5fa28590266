#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/DigestBlocks.h"

// The compression function SHA-256 and SHA-512 have in common. They differ only in the word,
// the number of rounds, the round constants and the rotation amounts, which each algorithm
// brings as a Traits type:
//   Word, rounds, K[rounds], fromBigEndian(Word),
//   bigSigma0(Word), bigSigma1(Word), smallSigma0(Word), smallSigma1(Word).
namespace sha2 {

// One round. Instead of shifting eight variables each round, the caller rotates the names.
template <typename Traits, typename Word = typename Traits::Word>
inline void round(Word a, Word b, Word c, Word& d, Word e, Word f, Word g, Word& h, Word k, Word w) {
    const Word t1 = h + Traits::bigSigma1(e) + digest_blocks::choose(e, f, g) + k + w;
    d += t1;
    h = t1 + Traits::bigSigma0(a) + digest_blocks::majority(a, b, c);
}

// Applies one block to the eight chaining words; w is the caller's room for the whole message
// schedule (Traits::rounds words).
template <typename Traits, typename Word = typename Traits::Word>
void compress(Word* state, Word* w, const std::uint8_t* block) {
    static_assert(Traits::rounds % 8 == 0, "the rounds run eight at a time");
    std::memcpy(w, block, 16 * sizeof(Word));
    for (std::size_t t = 0; t < 16; ++t) {
        w[t] = Traits::fromBigEndian(w[t]);
    }
    for (std::size_t t = 16; t < Traits::rounds; ++t) {
        w[t] = Traits::smallSigma1(w[t - 2]) + w[t - 7] + Traits::smallSigma0(w[t - 15]) + w[t - 16];
    }

    Word a = state[0];
    Word b = state[1];
    Word c = state[2];
    Word d = state[3];
    Word e = state[4];
    Word f = state[5];
    Word g = state[6];
    Word h = state[7];
    const Word* K = Traits::K;
    for (std::size_t t = 0; t < Traits::rounds; t += 8) {
        round<Traits>(a, b, c, d, e, f, g, h, K[t], w[t]);
        round<Traits>(h, a, b, c, d, e, f, g, K[t + 1], w[t + 1]);
        round<Traits>(g, h, a, b, c, d, e, f, K[t + 2], w[t + 2]);
        round<Traits>(f, g, h, a, b, c, d, e, K[t + 3], w[t + 3]);
        round<Traits>(e, f, g, h, a, b, c, d, K[t + 4], w[t + 4]);
        round<Traits>(d, e, f, g, h, a, b, c, K[t + 5], w[t + 5]);
        round<Traits>(c, d, e, f, g, h, a, b, K[t + 6], w[t + 6]);
        round<Traits>(b, c, d, e, f, g, h, a, K[t + 7], w[t + 7]);
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
}

}  // namespace sha2
