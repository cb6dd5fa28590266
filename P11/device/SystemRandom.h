#pragma once

#include <atomic>
#include <cstddef>

#include "core/u1Array.h"

namespace pkcs11 {

// The operating system's cryptographic random source, and the seeding of the core's module-wide
// generator from it. That generator starts all zero, so it counts as seeded only once it was.
class SystemRandom {
public:
    SystemRandom() = delete;

    // Fills the buffer; raises Pkcs11Exception CKR_FUNCTION_FAILED when the source fails.
    static void fill(unsigned char* buffer, std::size_t length);
    // Resets the core generator to the seed; from now on it counts as seeded.
    static void seedCore(const core::u1Array& seed);
    // For a draw from the core generator: one that was never seeded first mixes in 32 bytes of the
    // source. Raises as fill does.
    static void ensureCoreSeeded();

private:
    static std::atomic<bool> coreSeeded_;
};

}  // namespace pkcs11
