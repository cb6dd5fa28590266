#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "companion/Companion.h"

// The account holder answering signature requests, those already waiting when it starts and those
// announced later, each once: each new request gets a sign transaction of its own carrying the
// holder's authorisation (or is cancelled, or is sent with an authorisation the service refuses),
// and once the transaction is final the request is completed from its outcome. A waiting request
// that a transaction names already, placed by an earlier signer that stopped before completing it,
// is completed from that transaction instead: a second one would have the service sign again and
// spend another use of the key. Requests are only ever patched, so the signature value the server
// wrote stays.
class CompanionSigner {
public:
    enum class Policy { Approve, Cancel, Deny };

    // `authorization`: the whole header value, "OTT ..." or "STT ...".
    CompanionSigner(Companion& companion, std::string authorization, Policy policy);

    // Why serving ended: as the caller asked (`until` or `stop`), or because the server stopped.
    enum class Ending { Asked, ServerStopped };

    // Answers the requests waiting now, then handles notifications until `until` passes, `stop` is
    // raised or the server announces its stop.
    Ending serve(std::chrono::steady_clock::time_point until, const std::atomic<bool>& stop);

private:
    void answerWaitingRequests();
    // The card's sign transactions by the requests they name, those of an earlier signer included.
    std::map<std::string, std::string> transactionsByRequest(const std::string& card);
    // Takes over a transaction that an earlier signer placed and did not see to its end.
    void follow(const std::string& transaction);
    void onRequest(const std::string& request);
    // Whether an open transaction answers the request already.
    bool answering(const std::string& request) const;
    void onTransaction(const std::string& transaction);

    Companion& companion;
    const std::string authorization;
    const Policy policy;
    // Open transactions with the requests they answer.
    std::map<std::string, std::vector<std::string>> open;
};
