/*
 * Builds JSON node values whose byte members come from a small seeded generator. The bytes become
 * Base64 text, wrapped for certificates, and go into key and provider objects. The same arguments
 * give the same value in every run, so a test can build what it expects a second time.
 */
#include "repostandin/CardNodes.h"

#include "RepoClient/ByteCodec.h"

CardNodes::Bytes CardNodes::bytes(std::size_t count, unsigned seed) {
    Bytes result(count);
    std::uint32_t state = seed * 2654435761u + 1u;
    for (auto& byte : result) {
        // Unsigned 32-bit arithmetic wraps, which keeps the sequence fixed. The top byte is taken
        // because the low bits of such a generator repeat quickly.
        state = state * 1664525u + 1013904223u;
        byte = static_cast<std::uint8_t>(state >> 24);
    }
    return result;
}

std::string CardNodes::wrappedBase64(const Bytes& bytes) {
    const std::string flat = ByteCodec::toBase64(bytes);
    std::string wrapped;
    for (std::size_t i = 0; i < flat.size(); i += 72) {
        // The break goes before each piece but the first, so none trails: 700 bytes give 936
        // characters in 13 lines.
        if (i > 0) wrapped += "\r\n";
        wrapped += flat.substr(i, 72);
    }
    return wrapped;
}

// A length of 2048 bits gives a modulus of 256 bytes. The certificate uses another seed so that
// its bytes differ from the modulus.
nlohmann::json CardNodes::key(const std::string& keyId, int lengthBits, unsigned seed) {
    return {{"keyId", keyId},
            {"label", "key " + keyId},
            {"certificateId", "cert-" + keyId},
            {"keyAlg", "RSA"},
            {"lenght", lengthBits},
            {"serialNumber", "0A1B" + keyId},
            {"useCounter", 3},
            {"publicModulus", ByteCodec::toBase64(bytes(lengthBits / 8, seed))},
            {"publicExponent", "AQAB"},
            {"certificate", wrappedBase64(bytes(900, seed + 1000))}};
}

nlohmann::json CardNodes::card(const std::string& name, const std::string& provider,
                               const nlohmann::json& keys, std::int64_t serverChangeCounter) {
    return {{"label", "Card " + name},
            {"supportedAlgorithms", {1, 64, 13}},
            {"accountData", {{"accountId", "account-" + name}}},
            {"caCertificatesRevision", 2},
            {"changeCounter", 5},
            {"serialNumber", "0201ABCDEF"},
            {"serverChangeCounter", serverChangeCounter},
            {"provider", provider},
            {"keys", keys}};
}

nlohmann::json CardNodes::provider(const std::vector<unsigned>& certificateSeeds) {
    // Starting from an array makes an empty seed list come out as [] and not null.
    nlohmann::json certificates = nlohmann::json::array();
    for (unsigned seed : certificateSeeds) certificates.push_back(caCertificate(seed));
    return {{"name", "StandIn"}, {"certificates", certificates}};
}

nlohmann::json CardNodes::caCertificate(unsigned seed) {
    return {{"id", "0" + std::to_string(seed)},
            {"label", "CA " + std::to_string(seed)},
            {"value", wrappedBase64(bytes(700, seed))}};
}

nlohmann::json CardNodes::reader(const std::string& name, const std::string& cardPath) {
    return {{"name", name}, {"card", cardPath}};
}
