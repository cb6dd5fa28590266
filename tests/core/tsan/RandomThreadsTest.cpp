/*
 * Runs four kinds of work on the shared random generator in eight threads at once and counts
 * failed encryptions. The Util functions are called without a lock here, whereas the encryption
 * job gets the bare generator structure and must hold RandomMutex around its use. All threads are
 * joined before the failure count is read.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "HexBytes.h"
#include "core/Util.h"
#include "core/rsa.h"

// Seeding, mixing, identifiers and encryption padding all draw on the one module-wide
// generator from different threads; under ThreadSanitizer any use that skips the lock shows up
// as a race.
namespace {

// A 1024-bit public key (n of the PKCS#1 v2.1 example 1, e = 65537).
R_RSA_PUBLIC_KEY exampleKey() {
    const char* hex =
        "a56e4a0e701017589a5187dc7ea841d156f2ec0e36ad52a44dfeb1e61f7ad991d8c51056ffedb162b4c0f283a12a88a394df"
        "f526ab"
        "7291cbb307ceabfce0b1dfd5cd9508096d5b2b8b6df5d671ef6377c0921cb23c270a70e2598e6ff89d19f105acc2d3f0cb35"
        "f29280"
        "e1386b6f64c4ef22e1e1f20d0ce8cffb2249bd9a2137";
    R_RSA_PUBLIC_KEY key{};
    key.bits = 1024;
    const std::vector<std::uint8_t> modulus = testhex::bytes(hex);
    std::copy(modulus.begin(), modulus.end(), key.modulus);
    // The exponent is a big-endian number aligned to the end of its 128 bytes. With the rest
    // zeroed by the initializer, bytes 125 to 127 read 01 00 01, which is 65537.
    key.exponent[125] = 0x01;
    key.exponent[127] = 0x01;
    return key;
}

core::u1Array seedOf(const std::string& text) {
    return core::u1Array(std::vector<core::u1>(text.begin(), text.end()));
}

}  // namespace

TEST(RandomThreads, SeedMixDrawAndEncryptAtOnce) {
    // Seeding happens before the threads start, so an encryption that is scheduled first does not
    // depend on the seeding job having run.
    core::Util::SeedRandom(seedOf("start"));
    const R_RSA_PUBLIC_KEY key = exampleKey();
    constexpr int Rounds = 100;
    std::atomic<int> failures{0};

    const std::vector<std::function<void(int)>> jobs = {
        [](int i) { core::Util::SeedRandom(seedOf("seed " + std::to_string(i))); },
        [](int i) { core::Util::MixRandom(seedOf("mix " + std::to_string(i))); },
        [](int) { core::Util::MakeUniqueId(); },
        [&](int) {
            const unsigned char message[20] = {1, 2, 3};
            unsigned char output[128];
            unsigned int length = 0;
            int status;
            {
                // The lock must cover the whole call, since the padding draws from the structure
                // while RSAPublicEncrypt runs. The status is local and can be checked after the
                // lock is released.
                const std::lock_guard<std::mutex> lock(core::Util::RandomMutex());
                status = RSAPublicEncrypt(output, &length, message, sizeof(message), &key,
                                          core::Util::RandomStruct());
            }
            if (status != 0 || length != 128) ++failures;
        },
    };

    std::vector<std::thread> threads;
    for (const auto& job : jobs) {
        for (int copy = 0; copy < 2; ++copy) {
            // Each job runs in two threads, so it also competes with itself. The captured
            // reference points into jobs, which outlives the threads because they are joined
            // below.
            threads.emplace_back([&job] {
                for (int i = 0; i < Rounds; ++i) job(i);
            });
        }
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
}
