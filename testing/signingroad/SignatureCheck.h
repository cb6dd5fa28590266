#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

// Whether `signature` over the SHA-256 `hash` verifies with the key of the DER `certificate`:
// PKCS#1 v1.5, or PSS with a 32-byte salt when `pss` is set.
bool verifiesSha256Signature(const std::vector<std::uint8_t>& certificate, const std::vector<std::uint8_t>& hash,
                             const std::vector<std::uint8_t>& signature, bool pss);

// The SHA-256 digest of a text.
std::vector<std::uint8_t> sha256Of(const std::string& text);

}  // namespace testsupport
