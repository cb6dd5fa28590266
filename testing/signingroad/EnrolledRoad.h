#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "FakeSigningService.h"
#include "RepoClient/CardData.h"
#include "testing/signingroad/SignatureRoad.h"

namespace testsupport {

// The whole road ready to sign: the stand-in signing service in this process with the account
// "acc1" of one RSA-2048 key, the server with that account enrolled as the card "/cards/c1" in a
// reader, and the companion tool approving every request with the account's session token, unless
// told to leave it to the test.
// Raises std::runtime_error, with the road's report, when a step fails.
class EnrolledRoad {
public:
    struct Settings {
        std::chrono::milliseconds firstPause{20};
        std::chrono::milliseconds nextPause{10};
        // What successive polls of each transaction report; the last one repeats.
        std::vector<int> pollStates{4};
        std::uint64_t useCounter = 100;
        // The service's {"revision", "certificates"} body, when it serves CA certificates.
        std::optional<nlohmann::json> caCertificates;
        // Whether the road starts the companion tool; if not, `road().startSigner` does.
        bool approving = true;
        std::string logLevel = "information";
        std::vector<std::string> moreSettings = {};  // further "key = value" lines of the server
    };

    explicit EnrolledRoad(const Settings& settings);
    EnrolledRoad(const EnrolledRoad&) = delete;
    EnrolledRoad& operator=(const EnrolledRoad&) = delete;

    fake::FakeSigningService& service() { return fake; }
    SignatureRoad& road() { return *signatureRoad; }
    // The card as the token module reads it.
    const CardData& card() const { return enrolled; }

private:
    fake::FakeSigningService fake;
    std::unique_ptr<SignatureRoad> signatureRoad;
    CardData enrolled;
};

}  // namespace testsupport
