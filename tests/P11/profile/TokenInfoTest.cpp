/*
 * Checks the wrapper around CK_TOKEN_INFO from both sides. The tests fill it through setters or
 * from a raw structure, then read it back through getters, toString or the conversion to the raw
 * structure. That keeps the stored form, fixed-width fields padded with blanks and without a
 * terminator, apart from the trimmed text the getters return.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "P11/profile/TokenInfo.h"

namespace {

using hv::util::string::Utf8String;
using pkcs11::TokenInfo;

// The fields carry no terminating zero, so the length has to come from the caller; zero bytes
// within it are kept.
std::string bytesOf(const unsigned char* field, std::size_t length) {
    return std::string(reinterpret_cast<const char*>(field), length);
}

std::string labelBytes(TokenInfo& info) {
    const CK_TOKEN_INFO* raw = info;
    return bytesOf(raw->label, sizeof raw->label);
}

}  // namespace

TEST(TokenInfo, DefaultIsBlankTextAndZeroElsewhere) {
    TokenInfo info;
    const CK_TOKEN_INFO raw = info;

    EXPECT_EQ(bytesOf(raw.label, 32), std::string(32, ' '));
    EXPECT_EQ(bytesOf(raw.manufacturerID, 32), std::string(32, ' '));
    EXPECT_EQ(bytesOf(raw.model, 16), std::string(16, ' '));
    EXPECT_EQ(bytesOf(raw.serialNumber, 16), std::string(16, ' '));
    EXPECT_EQ(bytesOf(raw.utcTime, 16), std::string(16, '\0'));
    // The time field starts as zero bytes, not blanks. The getter strips blanks only, so all
    // sixteen zeros come back.
    EXPECT_EQ(info.getUtcTime(), std::string(16, '\0'));

    CK_TOKEN_INFO zero;
    // Builds the expected default from zeros plus the four blank text fields. Comparing the whole
    // structure then covers every numeric field, and any padding, without naming them.
    std::memset(&zero, 0, sizeof zero);
    std::memcpy(zero.label, raw.label, sizeof zero.label);
    std::memcpy(zero.manufacturerID, raw.manufacturerID, sizeof zero.manufacturerID);
    std::memcpy(zero.model, raw.model, sizeof zero.model);
    std::memcpy(zero.serialNumber, raw.serialNumber, sizeof zero.serialNumber);
    EXPECT_EQ(std::memcmp(&zero, &raw, sizeof raw), 0);

    EXPECT_EQ(info.toString(),
              "label: , manufacturer: , model: , sn: , flags: , max. session count: 0, session count: 0, "
              "max. rw session count: 0, rw session count: 0, max. PIN len: 0, min. PIN len: 0, "
              "total public memory: 0 bytes, free public memory: 0 bytes, total private memory: 0 bytes, "
              "free private memory: 0 bytes, hw ver.: 0.00, fmw. ver.: 0.00");
}

TEST(TokenInfo, RendersTheTokenOfAServiceCard) {
    TokenInfo info;
    info.setLabel("Tavrel Token");
    info.setManufacturerID("Halvenor S.A.");
    info.setModel("Quillora");
    info.setSerialNumber("ACC-0123");
    // 0x40E is 0x400 + 0x8 + 0x4 + 0x2, four flags whose names toString lists from the lowest bit
    // upwards.
    info.setFlags(0x40E);
    info.setSessionCount(1);
    info.setMaxPinLen(16);
    info.setMinPinLen(6);
    // CK_UNAVAILABLE_INFORMATION has all bits set, and the memory sizes are rendered as signed
    // numbers, hence the -1 in the text.
    info.setTotalPublicMemory(CK_UNAVAILABLE_INFORMATION);
    info.setFreePublicMemory(CK_UNAVAILABLE_INFORMATION);
    info.setTotalPrivateMemory(CK_UNAVAILABLE_INFORMATION);
    info.setFreePrivateMemory(CK_UNAVAILABLE_INFORMATION);

    EXPECT_EQ(
        info.toString(),
        "label: Tavrel Token, manufacturer: Halvenor S.A., model: Quillora, sn: ACC-0123, "
        "flags: CKF_WRITE_PROTECTED,CKF_LOGIN_REQUIRED,CKF_USER_PIN_INITIALIZED,CKF_TOKEN_INITIALIZED, "
        "max. session count: 0, session count: 1, max. rw session count: 0, rw session count: 0, "
        "max. PIN len: 16, min. PIN len: 6, total public memory: -1 bytes, free public memory: -1 bytes, "
        "total private memory: -1 bytes, free private memory: -1 bytes, hw ver.: 0.00, fmw. ver.: 0.00");

    EXPECT_TRUE(info.writeProtected());
    EXPECT_TRUE(info.loginRequired());
    EXPECT_TRUE(info.userPinInitialized());
    EXPECT_TRUE(info.tokenInitialized());
    EXPECT_FALSE(info.protectedAuthenticationPath());
    EXPECT_FALSE(info.userPinLocked());
    EXPECT_FALSE(info.userPinToBeChanged());
    EXPECT_FALSE(info.soPinToBeChanged());
}

TEST(TokenInfo, TextFieldsHoldWholeCharactersPaddedWithBlanks) {
    const std::string forty(40, 'x');
    // "é" is two bytes; placed at 31 and 32 it straddles the end of the 32-byte field.
    const std::string straddling = std::string(31, 'a') + "\xC3\xA9" + "b";
    // The straddling character is dropped whole and a blank fills byte 31. The third case has 30 +
    // 2 = 32 bytes and fits exactly, so it is kept.
    const struct {
        std::string text;
        std::string field;
    } cases[]{
        {forty, forty.substr(0, 32)},
        {straddling, std::string(31, 'a') + " "},
        {std::string(30, 'a') + "\xC3\xA9", std::string(30, 'a') + "\xC3\xA9"},
        {"", std::string(32, ' ')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        TokenInfo info;
        // The earlier text shows that a setter rewrites the whole field: after the empty label all
        // 32 bytes are blank, with no remains of the longer text.
        info.setLabel("previous text in the field");
        info.setLabel(c.text);
        EXPECT_EQ(labelBytes(info), c.field);
    }

    TokenInfo info;
    // The explicit length carries the zero byte into the string. The setter stops at that zero, so
    // "cd" is lost and blanks follow "ab".
    info.setModel(Utf8String(std::string("ab\0cd", 5)));
    const CK_TOKEN_INFO raw = info;
    EXPECT_EQ(bytesOf(raw.model, 16), "ab" + std::string(14, ' '));
    EXPECT_EQ(info.getModel(), "ab");
}

TEST(TokenInfo, GettersDropTrailingBlanksButKeepZeroBytes) {
    CK_TOKEN_INFO raw = TokenInfo();
    // The bytes are written into the raw structure because a setter would end the text at a zero
    // byte. The serial number's "SN", two zeros and trailing blanks come back as four bytes.
    std::memcpy(raw.label, "abc", 3);
    std::memcpy(raw.serialNumber, "SN\0\0  ", 6);
    std::memcpy(raw.utcTime, "2024010112000\0  ", 16);
    const TokenInfo info(raw);

    EXPECT_EQ(info.getLabel(), "abc");
    EXPECT_EQ(info.getSerialNumber(), Utf8String(std::string("SN\0\0", 4)));
    EXPECT_EQ(info.getUtcTime(), std::string("2024010112000\0", 14));
}

TEST(TokenInfo, ComparesWholeStructures) {
    CK_TOKEN_INFO raw = TokenInfo();
    raw.ulMaxPinLen = 16;
    TokenInfo first(raw);
    const TokenInfo second(raw);
    EXPECT_TRUE(first == second);
    EXPECT_TRUE(first.equal(second));
    EXPECT_FALSE(first != second);

    // The pointer leads to the wrapper's own structure, so writing one field through it is enough
    // to make the two objects unequal.
    static_cast<CK_TOKEN_INFO*>(first)->ulRwSessionCount = 1;
    EXPECT_TRUE(first != second);
    EXPECT_FALSE(first == second);
}

TEST(TokenInfo, VersionsAreCopiedInAndOut) {
    TokenInfo info;
    info.setHardwareVersion(pkcs11::Version(2, 1));
    info.setFirmwareVersion(pkcs11::Version(1, 100));

    pkcs11::Version hardware = info.getHardwareVersion();
    // The getter returns a copy: changing its minor number to 9 leaves the stored version at 2.01.
    static_cast<CK_VERSION*>(hardware)->minor = 9;
    EXPECT_EQ(info.getHardwareVersion().toString(), "2.01");
    EXPECT_EQ(info.getFirmwareVersion().toString(), "1.100");
    EXPECT_NE(info.toString().find("hw ver.: 2.01, fmw. ver.: 1.100"), std::string::npos);
}
