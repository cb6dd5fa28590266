#pragma once

#include <cstdint>

namespace hv::util::time {

// A one-shot wall-clock timer: once its period has run out it stays elapsed.
class SimpleTimer {
public:
    explicit SimpleTimer(std::uint64_t periodMilliseconds);

    bool elapsed() const;
    std::uint64_t getIterations() const;

private:
    std::uint64_t start_;
    std::uint64_t period_;
    std::uint64_t iterations_ = 0;
};

}  // namespace hv::util::time
