/*
 * Hashes one message in two ways so that tests can compare the results: openssl() gives the
 * expected digest, and module() drives a class of the core through hashInit, hashLength and
 * hashFinal. The case structs tie such a class to its OpenSSL digest and its sizes, so a typed
 * test reaches all of them from one type parameter. Both functions return a vector cut to the
 * digest's length.
 */
#pragma once

#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "core/CMD5.h"
#include "core/CSHA1.h"
#include "core/CSHA256.h"
#include "core/CSHA512.h"

// Per-algorithm facts the digest tests share: the class under test and OpenSSL's digest as
// the reference.
struct Md5Case {
    using Digest = crypto::CMD5;
    static const EVP_MD* md() { return EVP_md5(); }
    static constexpr int hashSize = 16;
    static constexpr int blockSize = 64;
};
struct Sha1Case {
    using Digest = crypto::CSHA1;
    static const EVP_MD* md() { return EVP_sha1(); }
    static constexpr int hashSize = 20;
    static constexpr int blockSize = 64;
};
struct Sha256Case {
    using Digest = crypto::CSHA256;
    static const EVP_MD* md() { return EVP_sha256(); }
    static constexpr int hashSize = 32;
    static constexpr int blockSize = 64;
};
struct Sha512Case {
    using Digest = crypto::CSHA512;
    static const EVP_MD* md() { return EVP_sha512(); }
    static constexpr int hashSize = 64;
    static constexpr int blockSize = 128;
};

namespace digest_oracle {

// The buffer starts with room for the longest digest and is cut to the size EVP_Digest reports,
// for example to 20 bytes for SHA-1.
inline std::vector<std::uint8_t> openssl(const EVP_MD* md, const std::vector<std::uint8_t>& message) {
    std::vector<std::uint8_t> out(EVP_MAX_MD_SIZE);
    unsigned int size = 0;
    EVP_Digest(message.data(), message.size(), out.data(), &size, md, nullptr);
    out.resize(size);
    return out;
}

// Digest of message fed to the class in consecutive pieces of the given sizes; what the pieces
// leave over is fed in one last update.
template <typename Digest>
std::vector<std::uint8_t> module(const std::vector<std::uint8_t>& message,
                                 const std::vector<std::size_t>& pieces = {}) {
    Digest digest;
    std::int64_t offset = 0;
    const auto size = static_cast<std::int64_t>(message.size());
    for (std::size_t piece : pieces) {
        // Clamping lets the pieces add up to more than the message: with 10 bytes and pieces 7 and
        // 7 the second update gets 3, and later ones get 0.
        const std::int64_t length = std::min<std::int64_t>(static_cast<std::int64_t>(piece), size - offset);
        digest.hashInit(message.data(), offset, length);
        offset += length;
    }
    const std::int64_t rest = size - offset;
    // Runs even when nothing is left, so hashFinal has at least one update before it.
    digest.hashInit(message.data(), offset, rest);
    std::vector<std::uint8_t> out(static_cast<std::size_t>(digest.hashLength()));
    digest.hashFinal(out.data());
    return out;
}

inline std::vector<std::uint8_t> text(const std::string& s) {
    return std::vector<std::uint8_t>(s.begin(), s.end());
}

}  // namespace digest_oracle
