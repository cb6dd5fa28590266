/*
 * Implements an owned byte buffer that copies by value and grows by appending. Appends go through
 * one private routine, which allocates a larger buffer, copies the old and new bytes and then
 * replaces the old buffer. The += operators put integers in big-endian order first, the +
 * operators apply += to a copy, and text is stored as UTF-8 behind a two-byte length.
 */
#include "core/u1Array.h"

#include <cstring>

#include "core/ArgumentOutOfRangeException.h"
#include "core/ByteOrder.h"
#include "core/Exception.h"
#include "core/Utf8Codec.h"

namespace core {

namespace {

// FF FF in the length prefix marks a null text, so the longest text is one byte shorter.
constexpr std::size_t nullTextMark = 0xFFFF;

// The type of right selects the += overload, so a u2 adds two bytes and a u4 adds four.
template <typename T>
u1Array appended(const u1Array& left, const T& right) {
    u1Array result(left);
    result += right;
    return result;
}

}  // namespace

// Leaves the buffer pointer null with length zero, so copying code tests the length before calling
// memcpy.
u1Array::u1Array() = default;

u1Array::u1Array(u8 length) : buffer_(std::make_unique<u1[]>(length)), length_(length) {}

u1Array::u1Array(const std::vector<u1>& bytes) : u1Array(static_cast<u8>(bytes.size())) {
    if (!bytes.empty()) {
        std::memcpy(buffer_.get(), bytes.data(), bytes.size());
    }
}

std::vector<u1> u1Array::ToVector() const { return std::vector<u1>(buffer_.get(), buffer_.get() + length_); }

u1Array::u1Array(const u1Array& other) : u1Array(other.length_) {
    if (length_ != 0) {
        std::memcpy(buffer_.get(), other.buffer_.get(), length_);
    }
}

u1Array& u1Array::operator=(const u1Array& other) {
    if (this != &other) {
        // Copying first means that a failed allocation leaves this array as it was.
        u1Array copy(other);
        buffer_ = std::move(copy.buffer_);
        length_ = copy.length_;
    }
    return *this;
}

u1Array::~u1Array() = default;

// The pointer goes stale after an append or an assignment from another array, since both replace
// the buffer.
u1* u1Array::GetBuffer() { return buffer_.get(); }

const u1* u1Array::GetBuffer() const { return buffer_.get(); }

u8 u1Array::GetLength() const { return length_; }

void u1Array::SetBuffer(const u1* source) {
    // The source must hold at least length_ bytes; memmove allows it to overlap this buffer.
    if (source != nullptr && length_ != 0) {
        std::memmove(buffer_.get(), source, length_);
    }
}

void u1Array::SetU1At(const u4& index, const u1& value) {
    if (index >= length_) {
        throw ArgumentOutOfRangeException("core::u1Array::SetU1At");
    }
    buffer_[index] = value;
}

void u1Array::appendBytes(const u1* bytes, u8 count) {
    // Allocates exactly the new size, so every append copies the whole content. If allocation
    // throws, the array is unchanged.
    auto grown = std::make_unique<u1[]>(length_ + count);
    if (length_ != 0) {
        std::memcpy(grown.get(), buffer_.get(), length_);
    }
    if (count != 0) {
        // bytes may point into this array (a += a), so copy before the old buffer goes.
        std::memcpy(grown.get() + length_, bytes, count);
    }
    buffer_ = std::move(grown);
    length_ += count;
}

u1Array& u1Array::operator+=(u1 value) {
    appendBytes(&value, 1);
    return *this;
}

u1Array& u1Array::operator+=(u2 value) {
    // The bytes are appended in memory order, so conversion comes first: 0x1234 is added as 12 34
    // on any host.
    const u2 bigEndian = ToBigEndian(value);
    appendBytes(reinterpret_cast<const u1*>(&bigEndian), sizeof bigEndian);
    return *this;
}

u1Array& u1Array::operator+=(u4 value) {
    const u4 bigEndian = ToBigEndian(value);
    appendBytes(reinterpret_cast<const u1*>(&bigEndian), sizeof bigEndian);
    return *this;
}

u1Array& u1Array::operator+=(u8 value) {
    const u8 bigEndian = ToBigEndian(value);
    appendBytes(reinterpret_cast<const u1*>(&bigEndian), sizeof bigEndian);
    return *this;
}

u1Array& u1Array::operator+=(const u1Array& other) {
    appendBytes(other.buffer_.get(), other.length_);
    return *this;
}

u1Array u1Array::operator+(u1 value) const { return appended(*this, value); }

u1Array u1Array::operator+(u2 value) const { return appended(*this, value); }

u1Array u1Array::operator+(u4 value) const { return appended(*this, value); }

u1Array u1Array::operator+(u8 value) const { return appended(*this, value); }

u1Array u1Array::operator+(const u1Array& other) const { return appended(*this, other); }

u1Array& u1Array::Append(const std::string* text) {
    if (text == nullptr) {
        // The cast picks the char overload, which writes the null mark; a bare nullptr would be
        // ambiguous.
        return Append(static_cast<const char*>(nullptr));
    }
    const std::size_t size = utf8LengthOf(text->data(), text->size());
    if (size >= nullTextMark) {
        throw Exception("Text too long for a length-prefixed string");
    }
    std::vector<u1> encoded(2 + size);
    // The prefix counts UTF-8 bytes, not characters: 300 is stored as 01 2C.
    encoded[0] = static_cast<u1>(size >> 8);
    encoded[1] = static_cast<u1>(size);
    utf8EncodeInto(text->data(), text->size(), encoded.data() + 2, size);
    appendBytes(encoded.data(), encoded.size());
    return *this;
}

u1Array& u1Array::Append(const char* text) {
    if (text == nullptr) {
        const u1 nullText[] = {0xFF, 0xFF};
        appendBytes(nullText, sizeof nullText);
        return *this;
    }
    // A char text ends at its first zero byte, whereas the string overload works from the string's
    // stored size.
    const std::string copy(text);
    return Append(&copy);
}

}  // namespace core
