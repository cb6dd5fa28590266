#pragma once

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace fake {

// One request as it reached the fake.
struct RecordedRequest {
    std::chrono::system_clock::time_point time;
    std::string method;
    std::string target;  // raw request target, absolute form included
    std::string version;
    std::string path;  // raw path of the target, without query
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    // The value of a header (names compared without case), or nullptr when absent.
    const std::string* header(const std::string& name) const;
};

}  // namespace fake
