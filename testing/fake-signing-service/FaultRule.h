#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace fake {

// Makes matching requests misbehave. Rules are tried in the order they were added; the first one that
// applies to a request wins.
struct FaultRule {
    std::string method;              // empty: any method
    std::string pathPattern = ".*";  // ECMAScript regex matched against the whole raw path
    int occurrence = 0;              // the n-th matching request (from 1); 0: every one

    std::optional<int> status;  // answer this status instead
    std::string reason;         // its reason phrase; empty: the standard one
    std::optional<std::string> location;
    std::optional<std::string> body;          // raw body instead of the normal one
    std::optional<nlohmann::json> bodyPatch;  // JSON merge patch applied to the normal body
    std::size_t bodyBytes = 0;                // a body of this many bytes instead of the normal one
    int delayMs = 0;                          // wait before answering
    bool stall = false;                       // hold the connection without an answer until the fake stops
    bool drop = false;                        // close the connection without an answer
};

}  // namespace fake
