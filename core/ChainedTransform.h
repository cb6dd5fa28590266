#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/Types.h"
#include "core/secure_wipe.h"

// The digest objects' block and final transforms for the algorithms whose context points at an
// outside chaining state of 32-bit words (MD5, SHA-1, SHA-256). Between calls the state lives
// in the digest object's hash buffer; each call builds a fresh context around a copy of it.
template <typename Context, std::size_t StateWords, void (*Starts)(Context*),
          void (*Update)(Context*, const std::uint8_t*, std::uint32_t), void (*Finish)(Context*)>
class ChainedTransform {
public:
    static constexpr std::size_t blockSize = 64;

    static void block(const core::u1* block, core::s8 total, core::u1* hash) {
        Run run(total, hash);
        Update(&run.ctx, block, blockSize);
        run.store(hash);
    }

    static void final(const core::u1* data, core::s8 length, core::s8 total, core::u1* hash) {
        Run run(total, hash);
        Update(&run.ctx, data, static_cast<std::uint32_t>(length));
        Finish(&run.ctx);
        run.store(hash);
    }

private:
    struct Run {
        Run(core::s8 total, const core::u1* hash) {
            ctx.state = state;
            ctx.buffer = partial;
            if (total == 0) {
                Starts(&ctx);
            } else {
                // The whole 64-bit byte count, so lengths past 4 GiB come out right.
                ctx.countLow = static_cast<std::uint32_t>(total);
                ctx.countHigh = static_cast<std::uint32_t>(static_cast<core::u8>(total) >> 32);
                std::memcpy(state, hash, sizeof state);
            }
        }

        // The chaining state and the partial block come from the message, which may be a secret.
        ~Run() {
            secure_wipe(state, sizeof state);
            secure_wipe(partial, sizeof partial);
        }
        Run(const Run&) = delete;
        Run& operator=(const Run&) = delete;

        void store(core::u1* hash) const { std::memcpy(hash, state, sizeof state); }

        Context ctx;
        std::uint32_t state[StateWords] = {};
        std::uint8_t partial[blockSize] = {};
    };
};
