/*
 * Computes SHA-256 through the shared adapter, which carries the chaining state between calls in
 * the base class's hash buffer.
 */
#include "core/CSHA256.h"

#include "core/ChainedTransform.h"
#include "core/algo_sha256.h"

namespace crypto {

namespace {
using Transform =
    ChainedTransform<algo_sha256_context, 8, algo_sha256_starts, algo_sha256_update, algo_sha256_finish>;
}  // namespace

// Eight 32-bit state words fill the 32-byte hash buffer exactly.
CSHA256::CSHA256() : CDigest(32, Transform::blockSize) {}

void CSHA256::TransformBlock(const core::u1* block, core::s8 total, core::u1* hash) {
    Transform::block(block, total, hash);
}

void CSHA256::TransformFinalBlock(const core::u1* data, core::s8 length, core::s8 total, core::u1* hash) {
    Transform::final(data, length, total, hash);
}

}  // namespace crypto
