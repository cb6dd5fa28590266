#pragma once

#include <chrono>

// How long a repository client waits. Tests shorten them; the defaults are the product's.
struct RepoClientLimits {
    std::chrono::milliseconds requestTimeout{5000};  // send and reply together
    std::chrono::milliseconds firstSlice{50};        // first wait for a signature, doubled each time
    std::chrono::milliseconds longestSlice{1000};
    std::chrono::milliseconds signatureLimit{700000};  // whole wait for a signature
};
