#pragma once

#include <algorithm>
#include <memory>

#include "core/ArgumentOutOfRangeException.h"
#include "core/Types.h"

namespace core {

// The shared shape of u2Array, u4Array and u8Array: an array of unsigned values that can also
// be null (negative count). A null array behaves as an empty one when read or appended to, and
// a concatenation is null only when both operands are. Values start at zero.
template <typename Derived, typename Value>
class ValueArray {
public:
    explicit ValueArray(s4 count)
        : buffer_(std::make_unique<Value[]>(count > 0 ? count : 0)), count_(count) {}

    ValueArray(const ValueArray& other) : ValueArray(other.count_) {
        std::copy_n(other.buffer_.get(), other.GetLength(), buffer_.get());
    }

    ValueArray& operator=(const ValueArray& other) {
        if (this != &other) {
            ValueArray copy(other);
            buffer_ = std::move(copy.buffer_);
            count_ = copy.count_;
        }
        return *this;
    }

    bool IsNull() const { return count_ < 0; }
    u4 GetLength() const { return count_ < 0 ? 0 : static_cast<u4>(count_); }
    Value* GetBuffer() { return buffer_.get(); }
    const Value* GetBuffer() const { return buffer_.get(); }

    // Copies GetLength() values from source.
    void SetBuffer(const Value* source) { std::copy_n(source, GetLength(), buffer_.get()); }

    Derived operator+(Value value) const {
        Derived result(static_cast<s4>(GetLength() + 1));
        std::copy_n(buffer_.get(), GetLength(), result.GetBuffer());
        result.GetBuffer()[GetLength()] = value;
        return result;
    }

    Derived operator+(const Derived& other) const {
        if (IsNull() && other.IsNull()) {
            return Derived(-1);
        }
        Derived result(static_cast<s4>(GetLength() + other.GetLength()));
        std::copy_n(buffer_.get(), GetLength(), result.GetBuffer());
        std::copy_n(other.GetBuffer(), other.GetLength(), result.GetBuffer() + GetLength());
        return result;
    }

    Derived& operator+=(Value value) { return assignFrom(*this + value); }
    Derived& operator+=(const Derived& other) { return assignFrom(*this + other); }

protected:
    ~ValueArray() = default;

    void setAt(u4 index, Value value) {
        checkIndex(index);
        buffer_[index] = value;
    }

    Value readAt(u4 index) const {
        checkIndex(index);
        return buffer_[index];
    }

private:
    void checkIndex(u4 index) const {
        if (index >= GetLength()) {
            throwOutOfRange();
        }
    }

    [[noreturn, gnu::noinline, gnu::cold]] static void throwOutOfRange() {
        throw ArgumentOutOfRangeException("");
    }

    Derived& assignFrom(Derived&& result) {
        buffer_ = std::move(result.buffer_);
        count_ = result.count_;
        return static_cast<Derived&>(*this);
    }

    std::unique_ptr<Value[]> buffer_;
    s4 count_;
};

}  // namespace core
