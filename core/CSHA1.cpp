/*
 * Computes SHA-1 by handing full blocks and the message's end to the shared adapter.
 */
#include "core/CSHA1.h"

#include "core/ChainedTransform.h"
#include "core/algo_sha1.h"

namespace crypto {

namespace {
using Transform =
    ChainedTransform<algo_sha1_context, 5, algo_sha1_starts, algo_sha1_update, algo_sha1_finish>;
}  // namespace

// Must match the adapter's five 32-bit words, because it copies all 20 state bytes into the hash
// buffer.
CSHA1::CSHA1() : CDigest(20, Transform::blockSize) {}

void CSHA1::TransformBlock(const core::u1* block, core::s8 total, core::u1* hash) {
    Transform::block(block, total, hash);
}

void CSHA1::TransformFinalBlock(const core::u1* data, core::s8 length, core::s8 total, core::u1* hash) {
    Transform::final(data, length, total, hash);
}

}  // namespace crypto
