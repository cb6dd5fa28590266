/*
 * Exercises the byte array: construction, copying, checked stores, buffer replacement and the two
 * ways of joining. Contents are compared as lowercase hex text, which shows length and byte order
 * together. The += operators change the array in place, while + builds a new one and leaves its
 * operands alone.
 */
#include <gtest/gtest.h>

#include "HexArray.h"
#include "core/ArgumentOutOfRangeException.h"
#include "core/u1Array.h"

using core::u1Array;

namespace {

using testhex::arrayOf;
using testhex::hexOf;

}  // namespace

TEST(u1Array, ConstructorsGiveZeroFilledOrCopiedBytes) {
    EXPECT_EQ(u1Array().GetLength(), 0u);
    EXPECT_EQ(u1Array().GetBuffer(), nullptr);
    EXPECT_EQ(hexOf(u1Array(3)), "000000");

    u1Array original = arrayOf("010203");
    u1Array copy(original);
    // Changing the original after the copy was made would show up in the copy if the two shared
    // storage.
    original.SetU1At(0, 0xAA);
    EXPECT_EQ(hexOf(copy), "010203") << "a copy must not share the buffer";

    copy = original;
    EXPECT_EQ(hexOf(copy), "aa0203");
    const core::u1Array& itself = copy;
    // Self-assignment must keep the bytes; releasing the old buffer before copying would destroy
    // the source.
    copy = itself;
    EXPECT_EQ(hexOf(copy), "aa0203");
}

TEST(u1Array, SetU1AtChecksTheIndex) {
    try {
        // With length 0 even index 0 is out of range, since valid indices are those below the
        // length. The exception text names the refusing method.
        u1Array(0).SetU1At(0, 1);
        FAIL() << "index 0 of an empty array was accepted";
    } catch (const core::ArgumentOutOfRangeException& e) {
        EXPECT_STREQ(e.what(), "core::u1Array::SetU1At");
    }

    u1Array array(4);
    array.SetU1At(3, 0x7F);
    EXPECT_EQ(hexOf(array), "0000007f");
    EXPECT_THROW(array.SetU1At(4, 1), core::ArgumentOutOfRangeException);
    EXPECT_EQ(hexOf(array), "0000007f") << "a failed store must leave the bytes alone";
}

TEST(u1Array, SetBufferCopiesLengthBytesAndIgnoresNull) {
    u1Array array = arrayOf("0102");
    array.SetBuffer(nullptr);
    EXPECT_EQ(hexOf(array), "0102");

    const std::uint8_t source[] = {9, 8, 7};
    // Only a pointer is passed, so the array's own length of 2 sets the count and the third source
    // byte is left out.
    array.SetBuffer(source);
    EXPECT_EQ(hexOf(array), "0908");
}

TEST(u1Array, AppendingWritesValuesMostSignificantByteFirst) {
    // The casts choose the overload, and the operand type sets the number of bytes added: a u8 of
    // 1 appends seven zero bytes and then 01.
    u1Array array = arrayOf("ff");
    array += static_cast<core::u1>(0x01);
    array += static_cast<core::u2>(0x1234);
    array += static_cast<core::u4>(0xA1B2C3D4);
    array += static_cast<core::u8>(1);
    EXPECT_EQ(hexOf(array),
              "ff01"
              "1234"
              "a1b2c3d4"
              "0000000000000001");

    array += arrayOf("beef");
    EXPECT_EQ(hexOf(array).substr(hexOf(array).size() - 4), "beef");

    u1Array twice = arrayOf("0a0b");
    // Appending an array to itself needs the old two bytes to stay readable while the buffer
    // grows.
    twice += twice;
    EXPECT_EQ(hexOf(twice), "0a0b0a0b");

    u1Array empty;
    empty += u1Array();
    EXPECT_EQ(empty.GetLength(), 0u);
}

TEST(u1Array, PlusReturnsANewArrayAndLeavesItsOperandUnchanged) {
    const u1Array left = arrayOf("0102");
    EXPECT_EQ(hexOf(left + static_cast<core::u1>(3)), "010203");
    EXPECT_EQ(hexOf(left + static_cast<core::u2>(0x0304)), "01020304");
    EXPECT_EQ(hexOf(left + static_cast<core::u4>(5)), "010200000005");
    // The two existing bytes are followed by all eight value bytes, including the leading 01.
    EXPECT_EQ(hexOf(left + static_cast<core::u8>(0x0102030405060708ULL)), "01020102030405060708");
    EXPECT_EQ(hexOf(left + left), "01020102");
    EXPECT_EQ(hexOf(left), "0102");
}
