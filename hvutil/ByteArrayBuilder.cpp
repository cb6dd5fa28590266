/*
 * Keeps a copy of each added chunk in order and joins them only when toByteArray or the conversion
 * operator is called. Joining leaves the chunks in place, so a builder can be extended and joined
 * again.
 */
#include "hvutil/ByteArrayBuilder.h"

#include <stdexcept>

namespace hv::util::array {

ByteArrayBuilder::ByteArrayBuilder() = default;

ByteArrayBuilder::ByteArrayBuilder(const ByteArray& first) : chunks_{first} {}

ByteArrayBuilder::ByteArrayBuilder(const ByteArray& first, const ByteArray& second)
    : chunks_{first, second} {}

ByteArrayBuilder::ByteArrayBuilder(const ByteArray& first, const ByteArray& second, const ByteArray& third)
    : chunks_{first, second, third} {}

ByteArrayBuilder::ByteArrayBuilder(const ByteArrayBuilder& other) = default;

ByteArrayBuilder::~ByteArrayBuilder() = default;

ByteArrayBuilder& ByteArrayBuilder::addChunk(const ByteArray& chunk, std::uint64_t length) {
    // WholeArray is the largest 64-bit value, so it has to be caught before the length check,
    // which would reject it.
    if (length == WholeArray) {
        chunks_.push_back(chunk);
        return *this;
    }
    if (length > chunk.size()) {
        throw std::invalid_argument("Invalid argument!");
    }
    return addChunk(chunk.data(), length);
}

ByteArrayBuilder& ByteArrayBuilder::addChunk(const void* bytes, std::uint64_t length) {
    // Null bytes append `length` zeros, by way of the ByteArray constructor.
    chunks_.emplace_back(length, bytes);
    return *this;
}

ByteArrayBuilder& ByteArrayBuilder::addByte(std::uint8_t byte) {
    chunks_.emplace_back(1, byte);
    return *this;
}

std::uint64_t ByteArrayBuilder::size() const {
    std::uint64_t total = 0;
    for (const ByteArray& chunk : chunks_) {
        total += chunk.size();
    }
    return total;
}

ByteArray ByteArrayBuilder::toByteArray() const {
    // Chunks of 3 and 5 bytes land at offsets 0 and 3 of 8. size() is virtual: an override
    // returning too little makes copy throw.
    ByteArray result(size());
    std::uint64_t offset = 0;
    for (const ByteArray& chunk : chunks_) {
        ByteArray::copy(result, offset, chunk, 0, chunk.size());
        offset += chunk.size();
    }
    return result;
}

ByteArrayBuilder::operator ByteArray() const { return toByteArray(); }

}  // namespace hv::util::array
