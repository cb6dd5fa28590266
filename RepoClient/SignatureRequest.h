#pragma once

#include <cstdint>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "RepoClient/CardData.h"
#include "RepoClient/CryptoMechanism.h"

class RepoClient;

// Places a signature request node "<card>/signatures/<microseconds>" with state "new".
class SignatureRequest {
public:
    explicit SignatureRequest(RepoClient& client);

    // True when the server created the node; `requestPath` holds the node's path (or the last
    // candidate when false). Requests of all clients of the process are placed one at a time.
    bool create(const CardData& card, const std::string& keyId, tavrel::CryptoMechanism algorithm,
                const std::string& description, const std::vector<std::uint8_t>& input,
                std::string& requestPath);

private:
    // False when the read could not be sent; `free` tells whether no node answers at the path.
    bool probe(const std::string& path, bool& free);

    static std::mutex _m;

    RepoClient& _client;
};
