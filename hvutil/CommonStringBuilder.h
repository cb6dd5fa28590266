#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

namespace hv::util::string {

// A zero-terminated buffer of `size()` units plus the terminating one; buffers of up to 16 units live
// inside the object, larger ones in a zero-filled heap block.
template <typename T>
class CommonStringBuilder {
public:
    CommonStringBuilder() { _reserve(0); }
    explicit CommonStringBuilder(std::uint64_t units) { _reserve(units); }
    CommonStringBuilder(const CommonStringBuilder& other) { *this = other; }
    virtual ~CommonStringBuilder() { _release(); }

    virtual CommonStringBuilder& operator=(const CommonStringBuilder& other) {
        if (this == &other) {
            return *this;
        }
        _free();
        if (other.length_ == 0) {
            _reserve(0);
        } else {
            _reserve(other.length_ - 1);
            std::memcpy(data_, other.data_, other.length_ * sizeof(T));
        }
        return *this;
    }

    // Equal lengths and equal units before the terminating one.
    virtual bool operator==(const CommonStringBuilder& other) const {
        return length_ == other.length_ &&
               (length_ == 0 || std::equal(data_, data_ + length_ - 1, other.data_));
    }

    virtual std::uint64_t size() const { return length_ - 1; }

    // Makes room for `units` units plus the terminating one; existing units up to the new size stay.
    virtual std::uint64_t resize(std::uint64_t units) {
        if (data_ == nullptr) {
            _reserve(units);
        } else if (length_ != units + 1) {
            if (data_ != inline_) {
                _reallocate(units + 1);
            } else if (units + 1 > InlineUnits) {
                _moveToHeap(units + 1);
            } else {
                length_ = units + 1;
            }
            data_[units] = T(0);
        }
        return size();
    }

    // True only when the builder holds no buffer at all.
    virtual bool empty() const { return data_ == nullptr; }
    virtual T* data() { return data_; }
    virtual const T* c_str() const { return data_; }
    // The units up to the first zero unit.
    virtual std::basic_string<T> toString() const {
        return data_ != nullptr ? std::basic_string<T>(data_) : std::basic_string<T>();
    }

private:
    static constexpr std::uint64_t InlineUnits = 16;

    void _reserve(std::uint64_t units) {
        const std::uint64_t length = units + 1;
        if (length <= InlineUnits) {
            std::fill(inline_, inline_ + length, T(0));
            data_ = inline_;
        } else {
            data_ = _allocate(length);
        }
        length_ = length;
    }

    void _free() {
        if ((data_ == nullptr) != (length_ == 0)) {
            throw std::logic_error("CommonStringBuilder<T>::free()");
        }
        _release();
    }

    void _release() noexcept {
        if (data_ != nullptr && data_ != inline_) {
            std::free(data_);
        }
        data_ = nullptr;
        length_ = 0;
    }

    // A zero-filled heap block; throws std::bad_alloc when none can be had.
    static T* _allocate(std::uint64_t length) {
        if (length > SIZE_MAX / sizeof(T)) {
            throw std::bad_alloc();
        }
        void* block = std::calloc(static_cast<std::size_t>(length), sizeof(T));
        if (block == nullptr) {
            throw std::bad_alloc();
        }
        return static_cast<T*>(block);
    }

    void _reallocate(std::uint64_t length) {
        if (length > SIZE_MAX / sizeof(T)) {
            throw std::bad_alloc();
        }
        void* block = std::realloc(data_, static_cast<std::size_t>(length) * sizeof(T));
        if (block == nullptr) {
            throw std::bad_alloc();
        }
        data_ = static_cast<T*>(block);
        if (length > length_) {
            std::fill(data_ + length_, data_ + length, T(0));
        }
        length_ = length;
    }

    void _moveToHeap(std::uint64_t length) {
        T* block = _allocate(length);
        std::copy(inline_, inline_ + length_, block);
        data_ = block;
        length_ = length;
    }

    T* data_ = nullptr;
    T inline_[InlineUnits];
    std::uint64_t length_ = 0;
};

}  // namespace hv::util::string
