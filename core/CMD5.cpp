/*
 * Computes MD5 by forwarding the digest base class's two hooks to the shared adapter, while the
 * base does the buffering.
 */
#include "core/CMD5.h"

#include "core/ChainedTransform.h"
#include "core/algo_md5.h"

namespace crypto {

namespace {
using Transform = ChainedTransform<algo_md5_context, 4, algo_md5_starts, algo_md5_update, algo_md5_finish>;
}  // namespace

// Four 32-bit state words give the 16 digest bytes.
CMD5::CMD5() : CDigest(16, Transform::blockSize) {}

void CMD5::TransformBlock(const core::u1* block, core::s8 total, core::u1* hash) {
    Transform::block(block, total, hash);
}

void CMD5::TransformFinalBlock(const core::u1* data, core::s8 length, core::s8 total, core::u1* hash) {
    Transform::final(data, length, total, hash);
}

}  // namespace crypto
