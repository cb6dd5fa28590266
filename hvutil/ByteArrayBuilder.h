#pragma once

#include <cstdint>
#include <limits>
#include <vector>

#include "hvutil/ByteArray.h"

namespace hv::util::array {

// Collects byte chunks and joins them into one ByteArray.
class ByteArrayBuilder {
public:
    static constexpr std::uint64_t WholeArray = std::numeric_limits<std::uint64_t>::max();

    ByteArrayBuilder();
    explicit ByteArrayBuilder(const ByteArray& first);
    ByteArrayBuilder(const ByteArray& first, const ByteArray& second);
    ByteArrayBuilder(const ByteArray& first, const ByteArray& second, const ByteArray& third);
    ByteArrayBuilder(const ByteArrayBuilder& other);
    virtual ~ByteArrayBuilder();

    // Appends the first `length` bytes of `chunk`; a length beyond the chunk throws std::invalid_argument.
    ByteArrayBuilder& addChunk(const ByteArray& chunk, std::uint64_t length = WholeArray);
    ByteArrayBuilder& addChunk(const void* bytes, std::uint64_t length);
    ByteArrayBuilder& addByte(std::uint8_t byte);

    virtual std::uint64_t size() const;
    ByteArray toByteArray() const;
    operator ByteArray() const;

private:
    std::vector<ByteArray> chunks_;
};

}  // namespace hv::util::array
