/*
 * Pins the hex and base64 conversions of ByteCodec against literal inputs. Both decoders share one
 * rule: text that is faulty anywhere gives an empty result, so a caller can't tell bad text from
 * empty text by the bytes alone. DecodeCase rows feed both parameterized suites, and the last test
 * sends encoder output back through the decoder.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RepoClient/ByteCodec.h"

namespace {

using Bytes = ByteCodec::Bytes;

struct DecodeCase {
    // Becomes part of the test's name, so it must be unique within its suite and hold no blanks or
    // punctuation.
    const char* name;
    std::string text;
    Bytes expected;
    // Keeps gtest from dumping the object's raw bytes when a case fails.
    friend void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }
};

class FromHex : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(FromHex, DecodesWholeTextOrNothing) {
    EXPECT_EQ(ByteCodec::fromHex(GetParam().text), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FromHex,
    ::testing::Values(DecodeCase{"mixedCaseWithBlanks", "0A bc\r\n\t", {0x0A, 0xBC}},
                      DecodeCase{"empty", "", {}}, DecodeCase{"oddDigitCount", "abc", {}},
                      DecodeCase{"nonHexCharacter", "01x2", {}},
                      // A fault past the first block of output must not leave a truncated prefix behind.
                      DecodeCase{"longTextBadAtEnd", std::string(19999, 'a') + "g", {}},
                      DecodeCase{"longTextOddAtEnd", std::string(20001, 'f'), {}}),
    [](const auto& info) { return info.param.name; });

class FromBase64 : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(FromBase64, DecodesWholeTextOrNothing) {
    EXPECT_EQ(ByteCodec::fromBase64(GetParam().text), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FromBase64,
    ::testing::Values(
        DecodeCase{"padded", "AAEC/w==", {0x00, 0x01, 0x02, 0xFF}},
        DecodeCase{"brokenIntoLines", "AA\r\nEC\n/w= =", {0x00, 0x01, 0x02, 0xFF}},
        DecodeCase{"characterOutsideAlphabet", "AA*C", {}}, DecodeCase{"nonAsciiByte", "AA\xC3\xA9", {}},
        DecodeCase{"letterAfterPadding", "AA=A", {}}, DecodeCase{"lastGroupCutShort", "AAE", {}},
        DecodeCase{"paddingInTheMiddle", "AA==AAAA", {}}, DecodeCase{"tooMuchPadding", "A===", {}}),
    [](const auto& info) { return info.param.name; });

TEST(ToBase64, ThousandBytesOnOneLineRoundTrip) {
    Bytes input(1000);
    // The cast wraps at 256, and since 7 is odd every byte value occurs in the input.
    for (std::size_t i = 0; i < input.size(); ++i) input[i] = static_cast<std::uint8_t>(i * 7);
    const std::string text = ByteCodec::toBase64(input);
    // 1000 bytes are 333 groups of three plus one byte: 334 groups of four characters, the last
    // ending in two padding signs.
    EXPECT_EQ(text.size(), 1336u);
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos);
    EXPECT_EQ(text.substr(text.size() - 2), "==");
    EXPECT_EQ(ByteCodec::fromBase64(text), input);
}

}  // namespace
