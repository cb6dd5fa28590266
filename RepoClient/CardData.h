#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "RepoClient/CACert.h"
#include "RepoClient/CardKey.h"
#include "RepoClient/CryptoMechanism.h"

// The token module's view of one card node and of its provider's CA certificates.
struct CardData {
    std::string path;  // "/cards/<name>"
    std::vector<CACert> caCertificates;
    std::string label;
    std::vector<tavrel::CryptoMechanism> supportedAlgorithms;
    std::string accountId;
    std::int64_t caCertificatesRevision = 0;
    std::int64_t changeCounter = 0;
    std::int64_t serverChangeCounter = 0;
    std::string serialNumber;  // hex text
    std::vector<std::uint8_t> serialNumberBytes;
    std::string provider;
    std::vector<CardKey> keys;
    std::int32_t minKeyLength = 0;
    std::int32_t maxKeyLength = 0;

    // Fills the record from the read result of a card node. False when a member is missing, null
    // or of the wrong type; the members read before the fault keep their new values.
    bool assign(const nlohmann::json& readResult);

    // Takes the CA certificates from the read result of a provider node. False when the node has
    // no "certificates" or they do not convert.
    bool assignCACert(const nlohmann::json& readResult);

private:
    void computeKeyLengths();
};
