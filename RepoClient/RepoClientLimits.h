#pragma once

#include <chrono>
#include <optional>

// How long a repository client waits, and when it subscribes. Tests shorten the waits; the defaults
// are the product's.
struct RepoClientLimits {
    std::chrono::milliseconds requestTimeout{5000};  // send and reply together
    // When set, a request that no connected server took within this bound fails then: a refused
    // connect (a run file left by a dead server) ends in this bound instead of the request's.
    std::optional<std::chrono::milliseconds> sendBound;
    // The subscription connects when first used instead of at construction; a client that only
    // sends requests then opens no subscription at all.
    bool subscribeAtFirstUse = false;
    std::chrono::milliseconds firstSlice{50};  // first wait for a signature, doubled each time
    std::chrono::milliseconds longestSlice{1000};
    std::chrono::milliseconds signatureLimit{700000};  // whole wait for a signature
};
