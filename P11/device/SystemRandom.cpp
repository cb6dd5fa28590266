/*
 * Reads random bytes from the kernel and tracks whether the core generator has been seeded, by a
 * caller or on first need.
 */
#include "P11/device/SystemRandom.h"

#include <sys/random.h>

#include <cerrno>

#include "core/Pkcs11Exception.h"
#include "core/Util.h"
#include "core/secure_wipe.h"

namespace pkcs11 {

std::atomic<bool> SystemRandom::coreSeeded_{false};

void SystemRandom::fill(unsigned char* buffer, std::size_t length) {
    std::size_t filled = 0;
    while (filled < length) {
        // getrandom may return fewer bytes than asked, so the loop continues from where it
        // stopped; an interrupted call is simply repeated.
        const ssize_t got = ::getrandom(buffer + filled, length - filled, 0);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw Pkcs11Exception("the system's random source failed", CKR_FUNCTION_FAILED);
        }
        filled += static_cast<std::size_t>(got);
    }
}

void SystemRandom::seedCore(const core::u1Array& seed) {
    core::Util::SeedRandom(seed);
    coreSeeded_ = true;
}

void SystemRandom::ensureCoreSeeded() {
    if (coreSeeded_) {
        return;
    }
    core::u1Array seed(32);
    // If this raises, the flag stays false and the next draw tries again.
    fill(seed.GetBuffer(), seed.GetLength());
    core::Util::MixRandom(seed);
    secure_wipe(seed.GetBuffer(), seed.GetLength());
    coreSeeded_ = true;
}

}  // namespace pkcs11
