/*
 * Checks when the core random generator gets seeded and that buffers are filled from the system
 * source. The generator's state is shared by the process, so the test that needs it untouched runs
 * in a child process.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "P11/device/SystemRandom.h"
#include "core/Util.h"

namespace {

// Returns a copy, because a pointer to the live state would show later changes on both sides of a
// comparison.
std::vector<unsigned char> generatorState() {
    const R_RANDOM_STRUCT* const state = core::Util::RandomStruct();
    return std::vector<unsigned char>(state->state, state->state + sizeof state->state);
}

// In a process that has never seeded the generator.
int seedsOnlyAnUnseededGenerator() {
    const std::vector<unsigned char> zero(16, 0);
    // The result becomes the child's exit code, so a number other than 0 tells which step failed.
    if (generatorState() != zero) return 1;
    pkcs11::SystemRandom::ensureCoreSeeded();
    const auto mixed = generatorState();
    if (mixed == zero) return 2;
    pkcs11::SystemRandom::ensureCoreSeeded();
    if (generatorState() != mixed) return 3;
    return 0;
}

}  // namespace

TEST(SystemRandom, AGeneratorThatWasNeverSeededIsMixedOnceBeforeItsFirstDraw) {
    // The re-executed child runs only this test, so nothing has seeded the generator.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(seedsOnlyAnUnseededGenerator()), ::testing::ExitedWithCode(0), "");
}

TEST(SystemRandom, ASeededGeneratorIsLeftAsItIs) {
    // Eight zero bytes are enough to count as a seed.
    core::u1Array seed(8);
    pkcs11::SystemRandom::seedCore(seed);
    const auto seeded = generatorState();
    pkcs11::SystemRandom::ensureCoreSeeded();
    EXPECT_EQ(seeded, generatorState());
}

TEST(SystemRandom, FillsFromTheSystemSource) {
    std::vector<unsigned char> first(64), second(64);
    pkcs11::SystemRandom::fill(first.data(), first.size());
    pkcs11::SystemRandom::fill(second.data(), second.size());
    EXPECT_NE(first, second);
    // A null pointer is accepted when the length is 0.
    pkcs11::SystemRandom::fill(nullptr, 0);
}
