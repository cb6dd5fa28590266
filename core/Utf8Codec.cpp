#include "core/Utf8Codec.h"

#include <cstring>

#include "core/ArgumentOutOfRangeException.h"
#include "core/Exception.h"
#include "core/u1Array.h"

namespace core {

namespace {

// The 16-bit code unit of one text byte: the byte as a signed character, widened.
u2 codeUnit(char byte) { return static_cast<u2>(static_cast<signed char>(byte)); }

std::size_t encodedSize(u2 unit) {
    if (unit < 0x80) {
        return 1;
    }
    return unit < 0x800 ? 2 : 3;
}

// Writes one unit's UTF-8 bytes to out, which has room for encodedSize(unit) bytes.
void encodeUnit(u2 unit, u1* out) {
    if (unit < 0x80) {
        out[0] = static_cast<u1>(unit);
    } else if (unit < 0x800) {
        out[0] = static_cast<u1>(0xC0 | (unit >> 6));
        out[1] = static_cast<u1>(0x80 | (unit & 0x3F));
    } else {
        out[0] = static_cast<u1>(0xE0 | (unit >> 12));
        out[1] = static_cast<u1>(0x80 | ((unit >> 6) & 0x3F));
        out[2] = static_cast<u1>(0x80 | (unit & 0x3F));
    }
}

// Walks the UTF-8 sequences of a range and hands each one's code point (low bits kept) to
// visit. A sequence that the range end cuts fails like a bad lead byte, so nothing past the
// range is ever read.
template <typename Visit>
void walkSequences(const u1Array& array, u4 offset, u4 length, Visit visit) {
    const u8 end = static_cast<u8>(offset) + length;
    if (end > array.GetLength()) {
        throw ArgumentOutOfRangeException("");
    }
    const u1* bytes = array.GetBuffer();
    u8 position = offset;
    while (position < end) {
        const u1 lead = bytes[position];
        u8 size = 0;
        if ((lead & 0x80) == 0) {
            size = 1;
        } else if ((lead & 0xE0) == 0xC0) {
            size = 2;
        } else if ((lead & 0xF0) == 0xE0) {
            size = 3;
        }
        if (size == 0 || position + size > end) {
            throw Exception("Error parsing UTF-8 bytes");
        }
        u4 codePoint = lead;
        if (size == 2) {
            codePoint = static_cast<u4>(lead & 0x1F) << 6 | (bytes[position + 1] & 0x3F);
        } else if (size == 3) {
            codePoint = static_cast<u4>(lead & 0x0F) << 12 |
                        static_cast<u4>(bytes[position + 1] & 0x3F) << 6 | (bytes[position + 2] & 0x3F);
        }
        visit(codePoint);
        position += size;
    }
}

}  // namespace

std::size_t utf8LengthOf(const char* text, std::size_t count) {
    std::size_t total = 0;
    for (std::size_t i = 0; i < count; ++i) {
        total += encodedSize(codeUnit(text[i]));
    }
    return total;
}

std::size_t utf8EncodeInto(const char* text, std::size_t count, u1* output, std::size_t room) {
    std::size_t written = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const u2 unit = codeUnit(text[i]);
        const std::size_t size = encodedSize(unit);
        if (written + size > room) {
            break;
        }
        encodeUnit(unit, output + written);
        written += size;
    }
    return written;
}

u2 ComputeUTF8Length(const char* text) { return static_cast<u2>(utf8LengthOf(text, std::strlen(text))); }

void UTF8Encode(const char* text, u1Array& output) {
    utf8EncodeInto(text, std::strlen(text), output.GetBuffer(), output.GetLength());
}

u4 ComputeLPSTRLength(const u1Array& array, u4 offset, u4 length) {
    u4 count = 0;
    walkSequences(array, offset, length, [&count](u4) { ++count; });
    return count;
}

void UTF8Decode(const u1Array& array, u4 offset, u4 length, char*& output) {
    char* out = output;
    walkSequences(array, offset, length,
                  [&out](u4 codePoint) { *out++ = static_cast<char>(codePoint & 0xFF); });
}

}  // namespace core
