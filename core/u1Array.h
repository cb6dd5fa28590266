#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/Types.h"

namespace core {

// Owned byte buffer with a length: every byte-string value inside the module (attribute
// values, PINs, data to sign, digests, signatures). Holders keep it in a shared pointer and
// use a null pointer for an absent value, which differs from a present empty one.
class u1Array {
public:
    u1Array();
    explicit u1Array(u8 length);  // zero-filled
    explicit u1Array(const std::vector<u1>& bytes);
    u1Array(const u1Array& other);
    u1Array& operator=(const u1Array& other);
    virtual ~u1Array();

    u1* GetBuffer();
    const u1* GetBuffer() const;
    u8 GetLength() const;
    std::vector<u1> ToVector() const;

    // Copies GetLength() bytes from source; a null source changes nothing.
    void SetBuffer(const u1* source);
    // Throws ArgumentOutOfRangeException "core::u1Array::SetU1At" for an index past the end.
    void SetU1At(const u4& index, const u1& value);

    // Values of 16, 32 and 64 bits are appended most significant byte first.
    u1Array& operator+=(u1 value);
    u1Array& operator+=(u2 value);
    u1Array& operator+=(u4 value);
    u1Array& operator+=(u8 value);
    u1Array& operator+=(const u1Array& other);

    // A new array holding this array's bytes followed by the argument; this array is unchanged.
    u1Array operator+(u1 value) const;
    u1Array operator+(u2 value) const;
    u1Array operator+(u4 value) const;
    u1Array operator+(u8 value) const;
    u1Array operator+(const u1Array& other) const;

    // Appends the text as a length-prefixed UTF-8 string (FF FF for a null text). A text whose
    // UTF-8 form does not fit the 16-bit prefix throws core::Exception and changes nothing.
    u1Array& Append(const std::string* text);
    u1Array& Append(const char* text);

private:
    void appendBytes(const u1* bytes, u8 count);

    std::unique_ptr<u1[]> buffer_;
    u8 length_ = 0;
};

}  // namespace core
