#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

// Test input drawn from a seeded generator, so every run sees the same bytes.
inline std::vector<std::uint8_t> randomBytes(std::mt19937& random, std::size_t size) {
    std::vector<std::uint8_t> out(size);
    for (auto& b : out) {
        b = static_cast<std::uint8_t>(random());
    }
    return out;
}

inline std::vector<std::uint8_t> randomBytes(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    return randomBytes(random, size);
}
