#pragma once

#include <cstdint>
#include <string>

#include "hvutil/ByteArray.h"

namespace hv::util::string {

// Text held as UTF-8 bytes; nothing checks on storage that the bytes are valid UTF-8.
class Utf8String {
public:
    static const Utf8String Empty;

    Utf8String();
    Utf8String(const char* text);
    Utf8String(const std::string& text);
    Utf8String(const Utf8String& other);
    Utf8String& operator=(const Utf8String& other);
    virtual ~Utf8String();

    std::uint64_t size() const;
    const char* c_str() const;
    const std::string& data() const;
    array::ByteArray toByteArray() const;
    void clear();
    bool empty() const;

    // Both append to this text in place and return it: `a + b` changes `a`.
    Utf8String& operator+(const Utf8String& other);
    Utf8String& operator+=(const Utf8String& other);
    bool operator==(const Utf8String& other) const;
    bool operator!=(const Utf8String& other) const;

    // Length of the character that `lead` starts (1 to 6), or -1 for a continuation or invalid byte.
    static int GetCharacterLen(char lead);
    // The longest run of whole leading characters that fits in `maximum` bytes. Throws
    // std::out_of_range on an invalid lead byte unless `tolerant`, which counts it as one byte.
    static Utf8String Limit(const Utf8String& text, std::uint64_t maximum, bool tolerant = false);
    // Overwrites every single-byte character listed in `characters` with `replacement`; returns the
    // count, or -1 on bad input when `tolerant` (otherwise bad input throws).
    static int Replace(Utf8String& text, const char* characters, char replacement, bool tolerant = false);

private:
    std::string text_;
};

}  // namespace hv::util::string
