/*
 * Checks the conversion between single-byte strings and the UTF-8 held in a u1Array, through
 * Append, the length functions and the encode and decode calls. A byte from 80 up is widened with
 * its sign, so E9 becomes the character FFE9 and takes three bytes, ef bf a9; decoding keeps the
 * low 8 bits and so restores E9. Decoding takes two steps, first counting the characters and then
 * filling a buffer of that size, and both must accept and refuse the same input.
 */
#include <gtest/gtest.h>

#include <string>

#include "HexArray.h"
#include "core/ArgumentOutOfRangeException.h"
#include "core/Exception.h"
#include "core/Utf8Codec.h"
#include "core/u1Array.h"

using core::u1Array;

namespace {

using testhex::arrayOf;
using testhex::hexOf;

// Sizes the string with the counting pass before decoding into it. A place the decoder leaves
// unwritten stays a question mark and shows up in the comparison. The unqualified
// ComputeLPSTRLength is found through the namespace of its u1Array argument.
std::string decode(const u1Array& array, core::u4 offset, core::u4 length) {
    std::string out(ComputeLPSTRLength(array, offset, length), '?');
    char* buffer = out.data();
    core::UTF8Decode(array, offset, length, buffer);
    return out;
}

}  // namespace

// The prefix is two bytes, high byte first, and counts the UTF-8 bytes rather than the characters:
// the last case has 4 characters but 1 + 3 + 3 + 1 = 8 bytes. A null text is written as ffff,
// distinct from the empty text 0000. The leading aa shows that existing content is kept.
TEST(Utf8Codec, AppendWritesLengthPrefixedText) {
    struct Case {
        const char* text;
        const char* expected;
    };
    const Case cases[] = {
        {nullptr, "ffff"},
        {"", "0000"},
        {"A", "000141"},
        {"\xE9", "0003efbfa9"},
        {"a\x80\xC0\x7F",
         "0008"
         "61"
         "efbe80"
         "efbf80"
         "7f"},
    };
    for (const Case& c : cases) {
        u1Array viaCString = arrayOf("aa");
        viaCString.Append(c.text);
        EXPECT_EQ(hexOf(viaCString), std::string("aa") + c.expected) << (c.text ? c.text : "(null)");

        u1Array viaString = arrayOf("aa");
        const std::string text = c.text ? c.text : "";
        // Null has to go in as a null pointer; the empty string made above would be written as
        // 0000.
        viaString.Append(c.text ? &text : nullptr);
        EXPECT_EQ(hexOf(viaString), hexOf(viaCString));
    }
}

TEST(Utf8Codec, AppendRefusesTextsTooLongForThePrefix) {
    // 21845 high bytes need 65535 bytes of UTF-8, which would read as the null mark FF FF.
    const std::string tooLong(21845, '\xE9');
    u1Array array = arrayOf("01");
    EXPECT_THROW(array.Append(&tooLong), core::Exception);
    EXPECT_THROW(array.Append(tooLong.c_str()), core::Exception);
    // A refused text leaves the array as it was, without a partial prefix.
    EXPECT_EQ(hexOf(array), "01");

    // 65534 is fffe, the largest length that differs from the null mark.
    const std::string longest(65534, 'x');
    array.Append(&longest);
    ASSERT_EQ(array.GetLength(), 1u + 2u + 65534u);
    EXPECT_EQ(hexOf(array).substr(0, 6), "01fffe");
}

TEST(Utf8Codec, EncodeAndDecodeRoundTripEveryByte) {
    std::string text;
    // Starts at 1 because a zero byte would end the C string.
    for (int b = 1; b < 256; ++b) {
        text += static_cast<char>(b);
    }
    const core::u2 size = core::ComputeUTF8Length(text.c_str());
    // The 127 bytes below 80 take one byte each and the other 128 take three, 511 in all.
    EXPECT_EQ(size, 127u + 128u * 3u);
    u1Array encoded(size);
    core::UTF8Encode(text.c_str(), encoded);
    EXPECT_EQ(core::ComputeLPSTRLength(encoded, 0, size), text.size());
    EXPECT_EQ(decode(encoded, 0, size), text);

    EXPECT_EQ(core::ComputeUTF8Length("\xE9"), 3u);
    EXPECT_EQ(decode(arrayOf("efbfa9"), 0, 3), "\xE9");
    EXPECT_EQ(decode(arrayOf("c3a9"), 0, 2), "\xE9") << "two-byte sequences keep the low 8 bits";
}

// The size of the array is the limit, and running out of room raises no error: what does not fit
// is dropped.
TEST(Utf8Codec, EncodeStopsAtTheFirstCharacterThatDoesNotFit) {
    u1Array one = arrayOf("ee");
    core::UTF8Encode("ab", one);
    EXPECT_EQ(hexOf(one), "61");

    u1Array four = arrayOf("eeeeeeee");
    // The literal is split because a b directly after \xE9 would be read as another hex digit. The
    // two characters take 1 + 3 = 4 bytes and fill the array, so b is left out.
    core::UTF8Encode(
        "a\xE9"
        "b",
        four);
    EXPECT_EQ(hexOf(four), "61efbfa9");

    u1Array three = arrayOf("eeeeee");
    core::UTF8Encode("a\xE9", three);
    EXPECT_EQ(hexOf(three), "61eeee") << "a three-byte character is not split";
}

TEST(Utf8Codec, DecodeCountsCharactersInTheRangeOnly) {
    const u1Array bytes = arrayOf("41c3a942");
    EXPECT_EQ(core::ComputeLPSTRLength(bytes, 0, 4), 3u);
    EXPECT_EQ(core::ComputeLPSTRLength(bytes, 1, 3), 2u);
    // An offset equal to the array length is valid as long as the range is empty.
    EXPECT_EQ(core::ComputeLPSTRLength(bytes, 4, 0), 0u);
    EXPECT_EQ(decode(bytes, 3, 1), "B");
}

// Each input goes through the counter and the decoder, which must fail with the same exception
// type and text. In the last case offset plus length wraps to 1 in 32 bits, so a bounds check on
// the plain sum would let it through.
TEST(Utf8Codec, DecodeFailures) {
    struct Case {
        const char* bytes;
        core::u4 offset;
        core::u4 length;
        bool outOfRange;  // otherwise a parse error
    };
    const Case cases[] = {
        {"41f0808080", 0, 5, false},  // four-byte lead
        {"80", 0, 1, false},          // continuation byte as lead
        {"41c3", 0, 2, false},        // two-byte sequence cut by the range end
        {"41e0a0", 0, 3, false},      // three-byte sequence cut by the range end
        {"41c3a9", 0, 2, false},      // the range, not the array, bounds the walk
        {"4142", 1, 2, true},         // range ends past the array
        {"4142", 0xFFFFFFFF, 2, true},
    };
    for (const Case& c : cases) {
        const u1Array array = arrayOf(c.bytes);
        char out[8] = {};
        char* buffer = out;
        for (int run = 0; run < 2; ++run) {
            try {
                if (run == 0) {
                    core::ComputeLPSTRLength(array, c.offset, c.length);
                } else {
                    core::UTF8Decode(array, c.offset, c.length, buffer);
                }
                // Reached only when the call above did not throw.
                ADD_FAILURE() << c.bytes << " was accepted";
            } catch (const core::ArgumentOutOfRangeException& e) {
                EXPECT_TRUE(c.outOfRange) << c.bytes;
                EXPECT_STREQ(e.what(), "");
            } catch (const core::Exception& e) {
                EXPECT_FALSE(c.outOfRange) << c.bytes;
                EXPECT_STREQ(e.what(), "Error parsing UTF-8 bytes");
            }
        }
    }
}
