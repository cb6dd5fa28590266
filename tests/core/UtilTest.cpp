/*
 * Checks the Util functions that write values to a byte vector and read them back, then its
 * comparisons and text conversions. Writers append to the vector; readers take a position and move
 * it past what they read, so a record has to be read in the order it was written. Arrays carry a
 * length prefix in bytes, and null and empty arrays share the prefix 00. Failures fall into two
 * groups: an unreadable prefix gives an empty result, while input that ends too early throws, and
 * both leave the position alone.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "HexBytes.h"
#include "core/Util.h"

using core::u1Array;
using core::u4Array;
using core::u8;
using core::Util;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Returns as hex what the writer added, without the byte that was there before.
std::string written(const std::function<void(Bytes*)>& write) {
    Bytes out{0xEE};  // items are appended behind what is there
    write(&out);
    return testhex::hex(Bytes(out.begin() + 1, out.end()));
}

u4Array valuesOf(std::initializer_list<core::u4> values) {
    u4Array array(static_cast<core::s4>(values.size()));
    core::u4 i = 0;
    for (const auto value : values) array.SetU4At(i++, value);
    return array;
}

}  // namespace

// Lengths below 128 are a single byte. Larger ones start with 80 plus the number of length bytes,
// which follow high byte first: 128 is 81 80 and 256 is 82 01 00.
TEST(UtilSerialisation, LengthPrefixesRoundTrip) {
    const struct {
        u8 length;
        const char* prefix;
    } cases[] = {{0, "00"}, {127, "7f"}, {128, "8180"}, {255, "81ff"}, {256, "820100"}, {65535, "82ffff"}};
    for (const auto& c : cases) {
        EXPECT_EQ(written([&](Bytes* v) { Util::PushLengthInVector(v, c.length); }), c.prefix);
        // The bytes around the prefix show that reading starts at the position and stops right
        // after the prefix.
        Bytes v = testhex::bytes(std::string("ee") + c.prefix + "aa");
        u8 position = 1;
        EXPECT_EQ(Util::ReadLengthFromVector(v, &position), c.length);
        EXPECT_EQ(position, 1 + std::string(c.prefix).size() / 2) << c.prefix;
    }
    for (const char* unreadable : {"80", "83", "ff"}) {
        u8 position = 0;
        EXPECT_EQ(Util::ReadLengthFromVector(testhex::bytes(std::string(unreadable) + "0102"), &position),
                  0u);
        // The result 0 is also a valid length, so the unmoved position is what tells a caller that
        // the prefix could not be read.
        EXPECT_EQ(position, 0u);
    }
}

TEST(UtilSerialisation, ScalarsAndArraysRoundTrip) {
    // The value is wider than 32 bits; its low half is written and the rest dropped.
    EXPECT_EQ(written([](Bytes* v) { Util::UInt32Vector(v, 0x100000001ull); }), "00000001");
    EXPECT_EQ(written([](Bytes* v) { Util::UInt64ToVector(v, 1); }), "0000000000000001");
    EXPECT_EQ(written([](Bytes* v) { Util::BBoolToVector(v, 1); }), "01");

    const u1Array bytes(testhex::bytes("010203"));
    const u4Array values = valuesOf({0x01020304});
    const u1Array emptyBytes;
    // A length of -1 makes a null array, which is written like an empty one.
    const u4Array nullValues(-1);
    EXPECT_EQ(written([&](Bytes* v) { Util::ByteArrayToVector(v, &bytes); }), "03010203");
    EXPECT_EQ(written([&](Bytes* v) { Util::ByteArrayToVector(v, nullptr); }), "00");
    EXPECT_EQ(written([&](Bytes* v) { Util::ByteArrayToVector(v, &emptyBytes); }), "00");
    // The prefix counts bytes and not values, so one value gives 04.
    EXPECT_EQ(written([&](Bytes* v) { Util::UInt32ArrayToVector(v, &values); }), "0401020304");
    EXPECT_EQ(written([&](Bytes* v) { Util::UInt32ArrayToVector(v, nullptr); }), "00");
    EXPECT_EQ(written([&](Bytes* v) { Util::UInt32ArrayToVector(v, &nullValues); }), "00");

    // One record of every item kind, read back in order.
    Bytes record;
    Util::UInt32Vector(&record, 0xCAFEBABE);
    Util::ByteArrayToVector(&record, &bytes);
    Util::ByteArrayToVector(&record, &emptyBytes);
    Util::UInt32ArrayToVector(&record, &values);
    Util::UInt64ToVector(&record, 0x0102030405060708ull);
    Util::BBoolToVector(&record, 2);
    // Written twice because it is read back in two ways: once as the raw value 2 and once as a
    // bool, where 2 counts as true.
    Util::BBoolToVector(&record, 2);

    u8 position = 0;
    EXPECT_EQ(Util::UInt32FromVector(record, &position), 0xCAFEBABEu);
    const auto readBytes = Util::ByteArrayFromVector(record, &position);
    ASSERT_TRUE(readBytes);
    EXPECT_EQ(testhex::hex(readBytes->GetBuffer(), readBytes->GetLength()), "010203");
    // An array written as empty comes back as a null pointer, so the difference between null and
    // empty is lost in a round trip.
    EXPECT_FALSE(Util::ByteArrayFromVector(record, &position));
    const auto readValues = Util::UInt32ArrayFromVector(record, &position);
    ASSERT_TRUE(readValues);
    ASSERT_EQ(readValues->GetLength(), 1u);
    EXPECT_EQ(readValues->ReadU4At(0), 0x01020304u);
    EXPECT_EQ(Util::UInt64FromVector(record, &position), 0x0102030405060708ull);
    EXPECT_EQ(Util::BBoolFromVector(record, &position), 2);
    EXPECT_TRUE(Util::ReadBoolFromVector(record, &position));
    // The whole record has been consumed, so each reader moved by exactly what its writer had
    // added.
    EXPECT_EQ(position, record.size());
}

// A reader that throws must not move the position, even if it had already read a prefix or a whole
// value. In the last case the prefix promises 8 bytes, but 6 follow: one complete value and half
// of the next.
TEST(UtilSerialisation, ReadersStopAtMalformedOrShortInput) {
    u8 position = 0;
    EXPECT_FALSE(Util::ByteArrayFromVector(testhex::bytes("80"), &position));
    EXPECT_EQ(position, 0u);

    // A prefix of 6 holds one whole value; the position stops two bytes short of the item's end.
    position = 0;
    const auto values = Util::UInt32ArrayFromVector(testhex::bytes("06 01020304 0506"), &position);
    ASSERT_TRUE(values);
    EXPECT_EQ(values->GetLength(), 1u);
    EXPECT_EQ(position, 5u);

    const struct {
        const char* name;
        // The wrappers drop the results, so that readers with different return types fit one
        // signature.
        std::function<void(const Bytes&, u8*)> read;
        const char* input;
    } shortReads[] = {
        {"UInt32 with 3 bytes left", [](const Bytes& v, u8* p) { Util::UInt32FromVector(v, p); }, "010203"},
        {"UInt64 with 7 bytes left", [](const Bytes& v, u8* p) { Util::UInt64FromVector(v, p); },
         "01020304050607"},
        {"BBool at the end", [](const Bytes& v, u8* p) { Util::BBoolFromVector(v, p); }, ""},
        {"ByteArray shorter than its prefix", [](const Bytes& v, u8* p) { Util::ByteArrayFromVector(v, p); },
         "0301"},
        {"ByteArray prefix cut", [](const Bytes& v, u8* p) { Util::ByteArrayFromVector(v, p); }, "8201"},
        {"UInt32Array value cut", [](const Bytes& v, u8* p) { Util::UInt32ArrayFromVector(v, p); },
         "08010203040506"},
    };
    for (const auto& c : shortReads) {
        u8 at = 0;
        EXPECT_THROW(c.read(testhex::bytes(c.input), &at), std::out_of_range) << c.name;
        EXPECT_EQ(at, 0u) << c.name;
    }
}

// The prefix has at most two length bytes, so 65535 is the limit. For values of 4 bytes it is
// reached sooner: 16384 values need 65536 bytes. The length is checked before anything is written,
// which keeps the vector unchanged after a refusal.
TEST(UtilSerialisation, WritersRefuseWhatThePrefixCannotHold) {
    const u1Array largest(65535);
    const u1Array tooLong(65536);
    u4Array tooMany(16384);
    Bytes out{0xEE};
    EXPECT_THROW(Util::ByteArrayToVector(&out, &tooLong), std::length_error);
    EXPECT_THROW(Util::UInt32ArrayToVector(&out, &tooMany), std::length_error);
    EXPECT_THROW(Util::PushLengthInVector(&out, 65536), std::length_error);
    EXPECT_EQ(out, Bytes{0xEE});

    Util::ByteArrayToVector(&out, &largest);
    // The byte already there, the prefix 82 ff ff and the data.
    EXPECT_EQ(out.size(), 1u + 3u + 65535u);
    u8 position = 1;
    const auto back = Util::ByteArrayFromVector(out, &position);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->GetLength(), 65535u);
}

// Two null arguments are equal whatever the length says, and null never equals a present value
// here. The given length must match the array's own: comparing three bytes with length 2 fails
// although the first two agree.
TEST(UtilCompare, AbsentAndPresentValues) {
    const u1Array three(testhex::bytes("010203"));
    const u1Array empty;
    const Bytes same = testhex::bytes("010203");
    // All four bytes of each value are the same, so the comparison does not depend on byte order.
    const u4Array two = valuesOf({0x01010101, 0x01010101});
    const Bytes eightOnes(8, 0x01);

    EXPECT_TRUE(Util::compareU1Arrays(nullptr, nullptr, 5));
    EXPECT_FALSE(Util::compareU1Arrays(nullptr, same.data(), 3));
    EXPECT_FALSE(Util::compareU1Arrays(&three, nullptr, 3));
    EXPECT_TRUE(Util::compareU1Arrays(&three, same.data(), 3));
    EXPECT_FALSE(Util::compareU1Arrays(&three, same.data(), 2));
    EXPECT_FALSE(Util::compareU1Arrays(&three, testhex::bytes("010204").data(), 3));
    EXPECT_TRUE(Util::compareU1Arrays(&empty, same.data(), 0));

    EXPECT_TRUE(Util::compareU4Arrays(nullptr, nullptr, 8));
    EXPECT_TRUE(Util::compareU4Arrays(&two, eightOnes.data(), 8));
    // The length is in bytes, so the element count 2 does not match an array of 8 bytes.
    EXPECT_FALSE(Util::compareU4Arrays(&two, eightOnes.data(), 2));
    EXPECT_FALSE(Util::compareU4Arrays(nullptr, eightOnes.data(), 8));

    u8 length = 3;
    EXPECT_TRUE(Util::compareByteArrays(three.GetBuffer(), same.data(), length));
    length = 0;
    // With length 0 nothing is compared; these buffers differ from their second byte on.
    EXPECT_TRUE(Util::compareByteArrays(three.GetBuffer(), eightOnes.data(), length));
}

TEST(UtilHelpers, CheckValueAndTextConversions) {
    const Bytes abc{'a', 'b', 'c'};
    // The check value is the first 8 bytes of the SHA-1 digest, read high byte first. Empty input
    // is allowed and gives the start of the digest of no data.
    EXPECT_EQ(Util::MakeCheckValue(abc.data(), 3), 0xA9993E364706816Aull);
    EXPECT_EQ(Util::MakeCheckValue(nullptr, 0), 0xDA39A3EE5E6B4B0Dull);

    const Bytes word = testhex::bytes("00112233 44");
    // Reads four bytes from offset 1, high byte first, and so skips the leading 00.
    EXPECT_EQ(Util::MakeULong(word.data(), 1), 0x11223344u);

    unsigned char ascii[4];
    // Returns 2 for two input bytes although it writes four characters. The buffer has no room for
    // a terminator, so the text is built from its bounds.
    EXPECT_EQ(Util::ConvAscii(testhex::bytes("0AFF").data(), 2, ascii), 2u);
    EXPECT_EQ(std::string(ascii, ascii + 4), "0AFF");
    std::string hex = "x";
    Util::toStringHex(0x3c, hex);
    // The digits are appended in upper case behind the existing text.
    EXPECT_EQ(hex, "x3C");

    const struct {
        core::s4 value;
        core::s4 radix;
        const char* text;
    } itoa[] = {{26, 16, "1a"}, {0, 10, "0"}, {1000, 10, "1000"}, {5, 2, "101"}, {255, 16, "ff"}, {7, 1, ""}};
    for (const auto& c : itoa) {
        // Enough for the 32 digits of a value in radix 2, a sign and the terminator.
        char buffer[40];
        EXPECT_STREQ(Util::ItoA(c.value, buffer, c.radix), c.text);
    }

    EXPECT_EQ(Util::MakeIntString(42, 4), "0042");
    EXPECT_EQ(Util::MakeIntString(42, 11), "00000000042");
    // The second argument is the exact width: short numbers get leading zeros, long ones keep
    // their last digits. Widths up to 11 work, and 12 throws.
    EXPECT_EQ(Util::MakeIntString(123456, 3), "456");
    EXPECT_EQ(Util::MakeIntString(42, 0), "");
    EXPECT_THROW(Util::MakeIntString(42, 12), std::out_of_range);
}
