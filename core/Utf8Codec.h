#pragma once

#include <cstddef>

#include "core/Types.h"

// Length-prefixed UTF-8 strings. Every text byte is taken as a signed 8-bit character widened
// to 16 bits, so bytes from 0x80 become three-byte sequences; decoding gives the bytes back.
namespace core {

class u1Array;

// Bytes of the UTF-8 form of a NUL-terminated text, cut to 16 bits.
u2 ComputeUTF8Length(const char* text);
// Writes the UTF-8 form into output's buffer, stopping before the first character that would
// not fit.
void UTF8Encode(const char* text, u1Array& output);

// Characters encoded in bytes offset to offset + length - 1 of array.
u4 ComputeLPSTRLength(const u1Array& array, u4 offset, u4 length);
// Writes the characters encoded in that range into output, one byte each, no terminator.
void UTF8Decode(const u1Array& array, u4 offset, u4 length, char*& output);

// Full (uncut) UTF-8 length of a text of the given byte count.
std::size_t utf8LengthOf(const char* text, std::size_t count);
// Writes the UTF-8 form of count text bytes to output, never more than room bytes; returns
// the number of bytes written.
std::size_t utf8EncodeInto(const char* text, std::size_t count, u1* output, std::size_t room);

}  // namespace core
