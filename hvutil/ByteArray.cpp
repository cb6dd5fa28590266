/*
 * Holds a byte sequence and offers search, slicing, joining and cursor reads over it. Non-empty
 * content gets its storage from allocate, which points data_ at the inline area or at the heap
 * block and then sets size_; constructors and assignment copy bytes in afterwards. Slices,
 * reversals and splits return new arrays with bytes of their own, so a result may outlive its
 * source. The static readers work on any IDataBuffer with a position kept by the caller, and move
 * it on only once the range check has passed.
 */
#include "hvutil/ByteArray.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>

#include "hvutil/ByteArrayUtils.h"

namespace hv::util::array {

const ByteArray ByteArray::Empty;

ByteArray::ByteArray() = default;

ByteArray::ByteArray(std::uint64_t size, const void* source) {
    allocate(size);
    if (source != nullptr && size != 0) {
        std::memcpy(data_, source, size);
    }
}

ByteArray::ByteArray(const std::string& bytes) : ByteArray(bytes.size(), bytes.data()) {}

// Copying the members one by one would leave data_ pointing into the other object's inline area,
// so the bytes go into storage of this object's own.
ByteArray::ByteArray(const ByteArray& other) : ByteArray(other.size_, other.data_) {}

ByteArray::~ByteArray() = default;

// Expects an object that holds nothing: a size of 0 returns at once and relies on data_ being null
// and size_ being 0 already. 16 bytes still fit inline, 17 go to the heap.
void ByteArray::allocate(std::uint64_t size) {
    if (size == 0) {
        return;
    }
    if (size <= InlineSize) {
        data_ = inline_.data();
    } else {
        // Matters where size_t is narrower than 64 bits: the cast below would cut the size and
        // give too short a block.
        if (size > SIZE_MAX) {
            throw std::bad_alloc();
        }
        heap_.reset(static_cast<std::uint8_t*>(std::calloc(static_cast<std::size_t>(size), 1)));
        if (!heap_) {
            throw std::bad_alloc();
        }
        data_ = heap_.get();
    }
    // Set last, so that a failed allocation leaves a size of 0 and not a size without bytes behind
    // it.
    size_ = size;
}

void ByteArray::fillWith(std::uint8_t byte) {
    if (size_ != 0) {
        std::memset(data_, byte, size_);
    }
}

std::uint64_t ByteArray::size() const { return size_; }

const std::uint8_t* ByteArray::data() const { return data_; }

std::uint8_t* ByteArray::data() { return data_; }

ByteArray& ByteArray::operator=(const ByteArray& other) {
    // Self-assignment must do nothing, since the reset below would free the very bytes to be
    // copied. With another source the old content goes first, so a failed allocation leaves this
    // array empty.
    if (this != &other) {
        heap_.reset();
        data_ = nullptr;
        size_ = 0;
        allocate(other.size_);
        if (size_ != 0) {
            std::memcpy(data_, other.data_, size_);
        }
    }
    return *this;
}

bool ByteArray::operator==(const ByteArray& other) const {
    // Comparing sizes first keeps memcmp inside both arrays; two empty arrays are equal without
    // passing it null pointers.
    return size_ == other.size_ && (size_ == 0 || std::memcmp(data_, other.data_, size_) == 0);
}

bool ByteArray::operator!=(const ByteArray& other) const { return !(*this == other); }

bool ByteArray::empty() const { return size_ == 0; }

// No range check here: the index must be below size(), and an empty array has a null data_. _getAt
// and _elementAt throw instead.
std::uint8_t ByteArray::operator[](std::uint64_t index) const { return data_[index]; }

std::uint8_t& ByteArray::operator[](std::uint64_t index) { return data_[index]; }

std::uint8_t ByteArray::_getAt(std::uint64_t index) const {
    if (index >= size_) {
        throw std::out_of_range("ByteArray::_getAt() - index out of range!");
    }
    return data_[index];
}

std::uint8_t& ByteArray::_elementAt(std::uint64_t index) {
    if (index >= size_) {
        throw std::out_of_range("ByteArray::_elementAt() - index out of range!");
    }
    return data_[index];
}

ByteArray ByteArray::reverse() const {
    ByteArray result(*this);
    if (size_ != 0) {
        std::reverse(result.data_, result.data_ + size_);
    }
    return result;
}

// A start at or past the end gives an empty array, and a count that is too large is cut: of 10
// bytes, start 8 and count 5 give the last 2.
ByteArray ByteArray::subArray(std::uint64_t start, std::int32_t count) const {
    if (start >= size_ || count == 0) {
        return ByteArray();
    }
    const std::uint64_t available = size_ - start;
    const std::uint64_t length =
        count < 0 ? available : std::min<std::uint64_t>(available, static_cast<std::uint64_t>(count));
    return ByteArray(length, data_ + start);
}

// 40 bytes split by 16 give chunks of 16, 16 and 8; 32 bytes give two full chunks with no empty
// one after them. An empty array gives one empty chunk, not an empty vector.
std::vector<ByteArray> ByteArray::split(std::uint64_t length) const {
    if (length == 0) {
        throw std::invalid_argument("The 'len' parameter can not be 0!");
    }
    if (size_ == 0) {
        return {ByteArray()};
    }
    std::vector<ByteArray> chunks;
    for (std::uint64_t start = 0; start < size_; start += length) {
        const std::uint64_t chunk = std::min(length, size_ - start);
        chunks.emplace_back(chunk, data_ + start);
        if (chunk < length) {
            break;  // also keeps start + length from wrapping around
        }
    }
    return chunks;
}

ByteArray ByteArray::trimRight(std::uint8_t byte) const { return ByteArrayUtils::trimRight(*this, byte); }

std::int32_t ByteArray::find(std::uint8_t byte, std::uint64_t start) const {
    for (std::uint64_t position = start; position < size_; ++position) {
        if (data_[position] == byte) {
            return static_cast<std::int32_t>(position);
        }
    }
    return -1;
}

std::int32_t ByteArray::find(const ByteArray& needle, std::uint64_t start) const {
    if (needle.empty()) {
        return static_cast<std::int32_t>(start);
    }
    // Without this check the subtraction in the loop bound would wrap around. With 5 bytes and a
    // needle of 3, the last position tried is 2.
    if (needle.size_ > size_) {
        return -1;
    }
    for (std::uint64_t position = start; position <= size_ - needle.size_; ++position) {
        // In place: ByteArrayUtils::compare takes its arrays by value, a copy of both per position.
        if (std::memcmp(data_ + position, needle.data_, needle.size_) == 0) {
            return static_cast<std::int32_t>(position);
        }
    }
    return -1;
}

// An empty array counts as printable. Tabs, line breaks and bytes from 0x7F up do not, so
// getAsString throws on them.
bool ByteArray::isPrintable() const {
    return std::all_of(data_, data_ + size_, [](std::uint8_t byte) { return byte >= 0x20 && byte <= 0x7E; });
}

std::string ByteArray::getAsString() const {
    if (!isPrintable()) {
        throw std::invalid_argument("Can not convert binary data to string!");
    }
    return std::string(reinterpret_cast<const char*>(data_), size_);
}

ByteArray ByteArray::concatenate(const IDataBuffer& first, const IDataBuffer& second) {
    ByteArray result(first.size() + second.size());
    copy(result, 0, first, 0, first.size());
    copy(result, first.size(), second, 0, second.size());
    return result;
}

// Both ranges are checked before a byte moves, so a throw leaves the target as it was; the target
// is not enlarged to fit. memmove lets the two ranges overlap in one buffer.
void ByteArray::copy(IDataBuffer& target, std::uint64_t targetOffset, const IDataBuffer& source,
                     std::uint64_t sourceOffset, std::uint64_t length) {
    if (!hasBytes(target, targetOffset, length) || !hasBytes(source, sourceOffset, length)) {
        throw std::invalid_argument("Invalid argument!");
    }
    if (length != 0) {
        std::memmove(target.data() + targetOffset, source.data() + sourceOffset, length);
    }
}

ByteArray ByteArray::generator(std::uint64_t length, std::uint8_t fill) { return ByteArray(length, fill); }

// Of 10 bytes, position 8 with count 3 fails because only 2 are left, while position 10 with count
// 0 passes.
bool ByteArray::hasBytes(const IDataBuffer& buffer, std::uint64_t position, std::uint64_t count) {
    // Written so that position + count cannot wrap around.
    return position <= buffer.size() && count <= buffer.size() - position;
}

std::uint8_t ByteArray::getByte(const IDataBuffer& buffer, std::uint64_t& position) {
    if (!hasBytes(buffer, position, 1)) {
        throw std::out_of_range("Insufficient input data!");
    }
    return buffer.data()[position++];
}

std::uint16_t ByteArray::getShort(const IDataBuffer& buffer, std::uint64_t& position) {
    if (!hasBytes(buffer, position, 2)) {
        throw std::out_of_range("Insufficient input data!");
    }
    const std::uint8_t* bytes = buffer.data() + position;
    position += 2;
    // The first byte is the high one: 0x12 followed by 0x34 gives 0x1234.
    return static_cast<std::uint16_t>((bytes[0] << 8) | bytes[1]);
}

ByteArray ByteArray::getBuffer(const IDataBuffer& buffer, std::uint64_t& position, std::uint64_t length) {
    if (!hasBytes(buffer, position, length)) {
        throw std::out_of_range("Insufficient input data!");
    }
    ByteArray result(length, buffer.data() + position);
    // Moved only after the copy exists, so a failed allocation leaves the caller's position
    // unchanged.
    position += length;
    return result;
}

}  // namespace hv::util::array
