#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "RsaKey.h"

namespace fake {

// One key of an account with its certificate.
struct FakeKey {
    FakeKey() = default;
    // A key that signs; everything left out is derived from it.
    FakeKey(std::string keyID, std::shared_ptr<const RsaKey> key)
        : keyID(std::move(keyID)), key(std::move(key)) {}

    std::string keyID;                  // hex; derived from the key when left empty
    std::string certificateID;          // "cert-<n>" when left empty
    std::shared_ptr<const RsaKey> key;  // null: the key cannot sign, only its certificate is served
    std::string certificate;         // Base64 DER; made for `key` with CN "Test Holder <n>" when left empty
    std::string label;               // the certificate's holder name when left empty
    std::uint64_t useCounter = 100;  // signatures left
    bool useCountBelowLimit = false;
};

// One account of the service as tests set it up.
struct FakeAccount {
    std::string id;
    std::string label = "Test account";
    std::uint64_t changeCounter = 1;
    std::uint64_t caCertificatesRevision = 1;
    std::uint64_t creationTime = 1700000000;
    std::uint64_t lastModificationTime = 1700000000;
    std::vector<int> supportedAlgorithms{64, 65, 66, 67, 68, 69};
    std::vector<FakeKey> keys;
    // The states that successive polls of each new transaction report; the last one repeats.
    std::vector<int> pollStates{4};
};

}  // namespace fake
