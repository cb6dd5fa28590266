#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

// Builders of the node values a repository holds for readers, cards and providers, with byte
// members derived from a seed so every card and certificate differs.
struct CardNodes {
    using Bytes = std::vector<std::uint8_t>;

    static Bytes bytes(std::size_t count, unsigned seed);

    // Base64 as the connector writes certificates: broken by CR LF every 72 characters.
    static std::string wrappedBase64(const Bytes& bytes);

    // A card key object with every member; "lenght" in bits, modulus of that size.
    static nlohmann::json key(const std::string& keyId, int lengthBits, unsigned seed);

    // A card node value with every member the card record reads and the given keys.
    static nlohmann::json card(const std::string& name, const std::string& provider,
                               const nlohmann::json& keys, std::int64_t serverChangeCounter);

    // A provider node value with CA certificates made from the given seeds.
    static nlohmann::json provider(const std::vector<unsigned>& certificateSeeds);
    static nlohmann::json caCertificate(unsigned seed);

    static nlohmann::json reader(const std::string& name, const std::string& cardPath);
};
