#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "hvutil/FreeDeleter.h"
#include "hvutil/IDataBuffer.h"

namespace hv::util::array {

// Owned bytes; up to 16 of them live inside the object, longer contents in one zero-filled heap block.
class ByteArray : public IDataBuffer {
public:
    static const ByteArray Empty;

    ByteArray();
    // `size` bytes copied from `source`, or zeros when `source` is null.
    explicit ByteArray(std::uint64_t size, const void* source = nullptr);
    // `size` bytes equal to `fill`. A template so that ByteArray(n, 0) picks this one, not the null source.
    template <typename Byte, std::enable_if_t<std::is_integral_v<Byte>, int> = 0>
    ByteArray(std::uint64_t size, Byte fill) : ByteArray(size) {
        fillWith(static_cast<std::uint8_t>(fill));
    }
    explicit ByteArray(const std::string& bytes);
    ByteArray(const ByteArray& other);
    ~ByteArray() override;

    std::uint64_t size() const override;
    const std::uint8_t* data() const override;
    std::uint8_t* data() override;
    virtual ByteArray& operator=(const ByteArray& other);
    virtual bool operator==(const ByteArray& other) const;
    virtual bool operator!=(const ByteArray& other) const;

    bool empty() const;
    std::uint8_t operator[](std::uint64_t index) const;
    std::uint8_t& operator[](std::uint64_t index);
    std::uint8_t _getAt(std::uint64_t index) const;
    std::uint8_t& _elementAt(std::uint64_t index);

    ByteArray reverse() const;
    // `count` bytes from `start`; a negative count means up to the end.
    ByteArray subArray(std::uint64_t start, std::int32_t count) const;
    std::vector<ByteArray> split(std::uint64_t length) const;
    ByteArray trimRight(std::uint8_t byte) const;
    std::int32_t find(std::uint8_t byte, std::uint64_t start = 0) const;
    std::int32_t find(const ByteArray& needle, std::uint64_t start = 0) const;
    bool isPrintable() const;
    std::string getAsString() const;

    static ByteArray concatenate(const IDataBuffer& first, const IDataBuffer& second);
    static void copy(IDataBuffer& target, std::uint64_t targetOffset, const IDataBuffer& source,
                     std::uint64_t sourceOffset, std::uint64_t length);
    static ByteArray generator(std::uint64_t length, std::uint8_t fill);
    static bool hasBytes(const IDataBuffer& buffer, std::uint64_t position, std::uint64_t count);
    static std::uint8_t getByte(const IDataBuffer& buffer, std::uint64_t& position);
    static std::uint16_t getShort(const IDataBuffer& buffer, std::uint64_t& position);
    static ByteArray getBuffer(const IDataBuffer& buffer, std::uint64_t& position, std::uint64_t length);

private:
    static constexpr std::uint64_t InlineSize = 16;

    void allocate(std::uint64_t size);
    void fillWith(std::uint8_t byte);

    std::uint8_t* data_ = nullptr;
    std::uint64_t size_ = 0;
    std::array<std::uint8_t, InlineSize> inline_{};
    std::unique_ptr<std::uint8_t, FreeDeleter> heap_;
};

}  // namespace hv::util::array
