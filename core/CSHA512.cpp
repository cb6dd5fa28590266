/*
 * Computes SHA-512 without the shared 32-bit adapter, since its context holds its own state. Each
 * call rebuilds a context from the hash buffer and byte count, then leaves its result in that
 * buffer.
 */
#include "core/CSHA512.h"

#include <cstring>

#include "core/algo_sha512.h"

namespace crypto {

namespace {

constexpr core::s8 blockSize = 128;

// The context keeps its state inside itself; between calls the state lives in the hash buffer.
void startContext(algo_sha512_context& ctx, core::s8 total, const core::u1* hash) {
    algo_sha512_starts(&ctx);
    // At 0 the hash buffer holds no state yet, so the starting values stay.
    if (total != 0) {
        ctx.countLow = static_cast<std::uint64_t>(total);
        std::memcpy(ctx.state, hash, sizeof ctx.state);
    }
}

}  // namespace

CSHA512::CSHA512() : CDigest(64, blockSize) {}

void CSHA512::TransformBlock(const core::u1* block, core::s8 total, core::u1* hash) {
    algo_sha512_context ctx;
    startContext(ctx, total, hash);
    algo_sha512_update(&ctx, block, blockSize);
    std::memcpy(hash, ctx.state, sizeof ctx.state);
}

void CSHA512::TransformFinalBlock(const core::u1* data, core::s8 length, core::s8 total, core::u1* hash) {
    algo_sha512_context ctx;
    startContext(ctx, total, hash);
    // Length can be a full 128, because the base class holds back the last block.
    algo_sha512_update(&ctx, data, static_cast<std::uint32_t>(length));
    algo_sha512_finish(&ctx, hash);
}

}  // namespace crypto
