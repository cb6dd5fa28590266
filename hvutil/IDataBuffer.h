#pragma once

#include <cstdint>

namespace hv::util::array {

// A contiguous run of bytes of known size.
class IDataBuffer {
public:
    virtual ~IDataBuffer() = default;
    virtual std::uint64_t size() const = 0;
    virtual const std::uint8_t* data() const = 0;
    virtual std::uint8_t* data() = 0;
};

}  // namespace hv::util::array
