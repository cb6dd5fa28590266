/*
 * Checks the helpers that convert between PKCS#11 values and text, and those that build PIN blocks
 * and token labels. The text helpers share one rule: a limit counts bytes, but a multi-byte
 * character is kept whole or left out. Flag words are decoded by removing the bits that have a
 * name and printing what remains in hexadecimal. Expected values are written out byte by byte, so
 * padding and cuts are visible.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "P11/profile/Utils.h"
#include "PinBytes.h"

namespace {

using hv::util::string::Utf8String;
using Bytes = std::vector<std::uint8_t>;
namespace utils = pkcs11::utils;

// Prefilling with '#' shows which bytes the copy left alone. The buffer has 16 bytes, so the
// length passed must not exceed that.
std::string field16After(const std::string& text, std::uint64_t length) {
    std::string field(16, '#');
    utils::copyStringSpacePadded(reinterpret_cast<CK_UTF8CHAR*>(field.data()), length, text);
    return field;
}

}  // namespace

TEST(Utils, FieldToStringDropsOnlyTrailingBlanks) {
    // Trimming stops at the first byte from the end that is not a blank. A zero byte counts as
    // text, so "ab", a zero and two blanks become three bytes.
    const struct {
        std::string field;
        std::string text;
    } cases[]{
        {"ab" + std::string(30, ' '), "ab"},
        {std::string(32, ' '), ""},
        {std::string("a b\0\0", 5), std::string("a b\0\0", 5)},
        {std::string("ab\0  ", 5), std::string("ab\0", 3)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.field);
        const auto* field = reinterpret_cast<const CK_UTF8CHAR*>(c.field.data());
        EXPECT_EQ(utils::fieldToString(field, c.field.size()).data(), c.text);
    }
}

TEST(Utils, CopyStringSpacePaddedCopiesWholeCharactersThatFit) {
    const std::string twenty = "ABCDEFGHIJKLMNOPQRST";
    // "é" is two bytes; here its first byte would be the field's 16th.
    const std::string straddling = std::string(15, 'a') + "\xC3\xA9";
    // A stray continuation byte counts as one byte rather than failing the copy.
    const std::string invalid =
        "ab\x80"
        "cd";
    EXPECT_EQ(field16After(twenty, 16), twenty.substr(0, 16));
    EXPECT_EQ(field16After(straddling, 16), std::string(15, 'a') + " ");
    EXPECT_EQ(field16After("ab", 16), "ab" + std::string(14, ' '));
    EXPECT_EQ(field16After(invalid, 16), invalid + std::string(11, ' '));
    // The length limits padding as well as text: with 4 the other twelve bytes keep their '#', and
    // with 0 nothing is written.
    EXPECT_EQ(field16After(twenty, 4), "ABCD" + std::string(12, '#'));
    EXPECT_EQ(field16After(twenty, 0), std::string(16, '#'));
}

TEST(Utils, FlagWordsRenderAsNamesThenLeftoverBits) {
    // Bit 0 has a name, and the bit left over, 0x1000000, follows in hexadecimal with an "h"
    // suffix.
    EXPECT_STREQ(utils::tokenFlagsToString(0x1000001), "CKF_RNG,1000000h");
    EXPECT_STREQ(utils::tokenFlagsToString(0), "");
    EXPECT_STREQ(utils::tokenFlagsToString(0x40E),
              "CKF_WRITE_PROTECTED,CKF_LOGIN_REQUIRED,CKF_USER_PIN_INITIALIZED,CKF_TOKEN_INITIALIZED");
    EXPECT_STREQ(utils::tokenFlagsToString(0xF00000),
              "CKF_SO_PIN_COUNT_LOW,CKF_SO_PIN_FINAL_TRY,CKF_SO_PIN_LOCKED,"
              "CKF_SO_PIN_TO_BE_CHANGED");
    EXPECT_STREQ(utils::tokenFlagsToString(0x80000000), "80000000h");
    EXPECT_STREQ(utils::slotFlagsToString(7), "CKF_TOKEN_PRESENT,CKF_REMOVABLE_DEVICE,CKF_HW_SLOT");
    EXPECT_STREQ(utils::slotFlagsToString(0x9), "CKF_TOKEN_PRESENT,8h");
    EXPECT_STREQ(utils::sessionFlagsToString(6), "CKF_RW_SESSION,CKF_SERIAL_SESSION");
    EXPECT_STREQ(utils::sessionFlagsToString(1), "1h");
}

TEST(Utils, DecodeFlagTakesItsBitsOutOfTheWord) {
    hv::util::string::MultiString names;
    CK_FLAGS flags = 0x7;
    // Both bits of the mask 0x6 are set in 0x7, so the name is added and 0x1 remains. The mask 0x8
    // finds nothing, which adds no name and leaves the word as it is.
    utils::decodeFlag(names, flags, 0x6, "PAIR");
    utils::decodeFlag(names, flags, 0x8, "ABSENT");
    EXPECT_EQ(flags, 0x1u);
    EXPECT_STREQ(names.toString(","), "PAIR");
}

TEST(Utils, StatesAndUserTypesRenderAsNamesOrHexadecimal) {
    EXPECT_STREQ(utils::sessionStateToString(0), "CKS_RO_PUBLIC_SESSION");
    EXPECT_STREQ(utils::sessionStateToString(3), "CKS_RW_USER_FUNCTIONS");
    EXPECT_STREQ(utils::sessionStateToString(4), "CKS_RW_SO_FUNCTIONS");
    EXPECT_STREQ(utils::sessionStateToString(5), "5h");
    EXPECT_STREQ(utils::userTypeToString(0), "CKU_SO");
    EXPECT_STREQ(utils::userTypeToString(1), "CKU_USER");
    EXPECT_STREQ(utils::userTypeToString(2), "CKU_CONTEXT_SPECIFIC");
    EXPECT_STREQ(utils::userTypeToString(3), "3h");
    // Only the low 32 bits are printed, even where unsigned long has 64.
    EXPECT_STREQ(utils::userTypeToString(~0UL), "ffffffffh");
}

TEST(Utils, PinsTakeTheirFixedLengthAndForm) {
    // In BCD form two digits share a byte and the length counts bytes, so four digits fill two of
    // the eight and 0xFF fills the rest. With an odd number of digits, as in "123", the spare half
    // of the last used byte becomes F.
    EXPECT_EQ(bytesOf(utils::makePin(pinOf("1234"), utils::PIN_BCD, 8, 0xFF)),
              (Bytes{0x12, 0x34, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(bytesOf(utils::makePin(pinOf("123"), utils::PIN_BCD, 4, 0xFF)),
              (Bytes{0x12, 0x3F, 0xFF, 0xFF}));
    // Without a form argument the digits are stored as ASCII characters.
    EXPECT_EQ(bytesOf(utils::makePin(pinOf("12"), 4, 0x00)), (Bytes{0x31, 0x32, 0x00, 0x00}));
    EXPECT_EQ(bytesOf(utils::makePin(pinOf("123456"), utils::PIN_ASCII, 4, 0xFF)),
              (Bytes{0x31, 0x32, 0x33, 0x34}));
    // A length of zero means no fixed length: the PIN is neither padded nor cut.
    EXPECT_EQ(bytesOf(utils::makePin(pinOf("123456"), 0, 0xFF)), bytesOf(pinOf("123456")));
    // Each PIN is padded to its own eight bytes before the two are joined, so the second starts at
    // byte 8.
    EXPECT_EQ(bytesOf(utils::makePins(pinOf("abcd"), 8, pinOf("wxyz"), 8, 0xFF)),
              (Bytes{0x61, 0x62, 0x63, 0x64, 0xFF, 0xFF, 0xFF, 0xFF, 0x77, 0x78, 0x79, 0x7A, 0xFF, 0xFF, 0xFF,
                     0xFF}));
}

TEST(Utils, UnknownPinFormIsRefused) {
    try {
        utils::makePin(pinOf("1234"), static_cast<utils::PinType>(2), 8, 0xFF);
        FAIL() << "no exception";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "Unsupported PIN type!");
    }
}

TEST(Utils, LabelWithPinNeverExceedsTheMaximum) {
    const std::string label32 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345";
    // "é" is two bytes; at bytes 25 and 26 it straddles the cut before a 7-byte marker.
    const std::string straddling = std::string(24, 'a') + "\xC3\xA9" + "bbbbbb";
    // The marker " (PIN1)" takes 7 bytes, which leaves 32 - 7 = 25 for the label. The straddling
    // label loses its whole two-byte character and ends up with 24 + 7 = 31 bytes. If the maximum
    // is below 7, the label vanishes and the marker itself is cut.
    const struct {
        std::string label;
        std::uint64_t maximum;
        std::string expected;
    } byNumber[]{
        {label32, 32, label32.substr(0, 25) + " (PIN1)"},
        {"Token", 32, "Token (PIN1)"},
        {straddling, 32, std::string(24, 'a') + " (PIN1)"},
        {label32, 7, " (PIN1)"},
        {label32, 5, " (PIN"},
        {"", 0, ""},
    };
    for (const auto& c : byNumber) {
        SCOPED_TRACE(c.label + " / " + std::to_string(c.maximum));
        EXPECT_EQ(utils::createTokenLabelWithPin(c.label, c.maximum, 1).data(), c.expected);
    }

    EXPECT_EQ(utils::createTokenLabelWithPin(label32, 32, Utf8String("User")).data(),
              label32.substr(0, 25) + " (User)");
    EXPECT_EQ(utils::createTokenLabelWithPin("Token", 32, 12).data(), "Token (PIN12)");
    // A marker cut short keeps whole characters only.
    EXPECT_EQ(utils::createTokenLabelWithPin(label32, 4, Utf8String("\xC3\xA9t\xC3\xA9")).data(),
              " (\xC3\xA9");
    // Three bytes would end inside the first accented character, so only the blank and the
    // parenthesis remain.
    EXPECT_EQ(utils::createTokenLabelWithPin(label32, 3, Utf8String("\xC3\xA9t\xC3\xA9")).data(), " (");

    // The caller's label stays as it was.
    const Utf8String label("Token");
    utils::createTokenLabelWithPin(label, 32, Utf8String("User"));
    EXPECT_EQ(label, "Token");
}
