#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

// Whether `signature` over `hash` verifies with the key of the DER `certificate` as the signing
// service signs for `mechanism`: 0x40 to 0x42 PKCS#1 v1.5 over the SHA-256, SHA-384 or SHA-512
// DigestInfo, 0x43 to 0x45 PSS with MGF1 of that hash and a salt as long as the hash.
bool verifiesServiceSignature(const std::vector<std::uint8_t>& certificate,
                              const std::vector<std::uint8_t>& hash,
                              const std::vector<std::uint8_t>& signature, int mechanism);

// Whether `signature` over `hash` verifies with the key of the DER `certificate` as a PSS signature
// with the hash of the service's `mechanism` (0x43 to 0x45), MGF1 of that hash and a salt of
// `saltLength` bytes.
bool verifiesPssSignature(const std::vector<std::uint8_t>& certificate, const std::vector<std::uint8_t>& hash,
                          const std::vector<std::uint8_t>& signature, int mechanism, int saltLength);

// The same for SHA-256: PKCS#1 v1.5, or PSS with a 32-byte salt when `pss` is set.
bool verifiesSha256Signature(const std::vector<std::uint8_t>& certificate,
                             const std::vector<std::uint8_t>& hash,
                             const std::vector<std::uint8_t>& signature, bool pss);

// The SHA-256 digest of a text.
std::vector<std::uint8_t> sha256Of(const std::string& text);

}  // namespace testsupport
