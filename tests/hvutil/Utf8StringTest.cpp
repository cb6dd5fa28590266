/*
 * Checks the UTF-8 helpers: character length from the lead byte, cutting to a byte limit without
 * splitting a character, replacing ASCII characters in place, and appending. Malformed text is
 * handled in two ways, chosen by the last argument. By default Limit and Replace throw; when it is
 * true, Limit counts a bad byte as a character of its own and Replace returns -1.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "ExpectThrowWithText.h"
#include "hvutil/Utf8String.h"

using hv::util::array::ByteArray;
using hv::util::string::Utf8String;

TEST(Utf8String, CharacterLengthFromTheLeadByte) {
    // The high bits of the lead byte give the length: 0xC3 is 110 followed by five payload bits,
    // hence two bytes. Continuation bytes (0x80 to 0xBF), 0xFE and 0xFF start no character and
    // give -1. 0xF8 and 0xFC still give 5 and 6, lengths that current UTF-8 no longer permits.
    const std::vector<std::pair<unsigned char, int>> cases = {
        {0x00, 1}, {0x7F, 1}, {0x80, -1}, {0xBF, -1}, {0xC3, 2},  {0xE2, 3},
        {0xF0, 4}, {0xF8, 5}, {0xFC, 6},  {0xFE, -1}, {0xFF, -1},
    };
    for (auto [lead, length] : cases) {
        EXPECT_EQ(length, Utf8String::GetCharacterLen(static_cast<char>(lead))) << int(lead);
    }
}

TEST(Utf8String, LimitKeepsWholeCharacters) {
    struct Case {
        std::string text;
        // Counted in bytes, not characters: "a\xC3\xA9" has three, so a maximum of 2 would split
        // the second character and leaves just "a".
        std::uint64_t maximum;
        bool tolerant;
        std::string expected;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"a\xC3\xA9", 2, false, "a"},
        {"a\xC3\xA9", 3, false, "a\xC3\xA9"},
        {"a\xC3\xA9", 100, false, "a\xC3\xA9"},
        {"\xE2\x82\xAC" "b", 2, false, ""},
        {"ab", 0, false, ""},
        {"\x80" "a", 1, true, "\x80"},
        {"\x80" "ab", 2, true, "\x80" "a"},
        {"a\xC3", 5, false, "a\xC3"},  // a cut-short last character keeps the bytes it has
    };
    // clang-format on
    for (const Case& c : cases) {
        EXPECT_EQ(c.expected, Utf8String::Limit(Utf8String(c.text), c.maximum, c.tolerant).data())
            << c.text << " / " << c.maximum;
    }
    const Utf8String malformed(std::string("\x80") + "a");
    // The bad byte throws even though the text of two bytes is well below the maximum of 5.
    expectThrowWithText<std::out_of_range>([&] { Utf8String::Limit(malformed, 5); },
                                           "Malformed UTF-8 string!");
}

TEST(Utf8String, ReplaceOverwritesListedSingleByteCharacters) {
    Utf8String text("abc");
    // The result is the number of characters replaced, here one "a" and one "b".
    EXPECT_EQ(2, Utf8String::Replace(text, "ab", '_'));
    EXPECT_EQ("__c", text.data());

    Utf8String mixed(std::string("a\xC3\xA9") + "a");
    // The two-byte character is stepped over whole, so the "a" behind it is still found and its
    // own bytes stay as they are.
    EXPECT_EQ(2, Utf8String::Replace(mixed, "a", '-'));
    EXPECT_EQ("-\xC3\xA9-", mixed.data());

    Utf8String empty;
    // For an empty text the answer is 0 even with a list byte above ASCII, which is refused below
    // when there is text.
    EXPECT_EQ(0, Utf8String::Replace(empty, "\xFF", '_'));
}

TEST(Utf8String, ReplaceRefusesBadArguments) {
    struct Case {
        const char* name;
        std::string text;
        const char* characters;
        char replacement;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"null characters", "a", nullptr, '_', "'const char* characters' parameter  is NULL!"},
        {"replacement above ASCII", "a", "a", '\x80',
         "'char replacement' parameter has invalid value (invalid UTF-8 octet)!"},
        {"characters above ASCII", "a", "\x80", '_', "'const char* characters' parameter has invalid value!"},
        {"malformed text", "a\x80", "a", '_', "Malformed UTF-8 string!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each mode gets its own copy, since Replace edits in place and the tolerant call must not
        // alter what the throwing call sees.
        Utf8String tolerated(c.text);
        EXPECT_EQ(-1, Utf8String::Replace(tolerated, c.characters, c.replacement, true));
        Utf8String text(c.text);
        try {
            Utf8String::Replace(text, c.characters, c.replacement);
            ADD_FAILURE() << "no exception";
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(c.message, e.what());
            // Of the four rows only the null list may raise invalid_argument; the other three must
            // arrive as out_of_range.
            EXPECT_EQ(nullptr, c.characters);
        } catch (const std::out_of_range& e) {
            EXPECT_EQ(c.message, e.what());
        }
    }
    // Replacements made before a malformed byte stay made.
    Utf8String partly("a\x80");
    EXPECT_EQ(-1, Utf8String::Replace(partly, "a", '_', true));
    EXPECT_EQ("_\x80", partly.data());
}

TEST(Utf8String, PlusAppendsToItsLeftOperand) {
    Utf8String a("left");
    const Utf8String b("right");
    // The operator changes its left operand and returns a reference to it, so no new string arises
    // and a itself reads "leftright" afterwards.
    const Utf8String& sum = a + b;
    EXPECT_EQ(&a, &sum);
    EXPECT_EQ("leftright", a.data());
    a += Utf8String("!");
    EXPECT_EQ(Utf8String("leftright!"), a);
    EXPECT_NE(Utf8String("leftright"), a);

    EXPECT_TRUE(Utf8String(static_cast<const char*>(nullptr)).empty());
    EXPECT_EQ(ByteArray(std::string("ab")), Utf8String("ab").toByteArray());
    Utf8String self("x");
    // The reference makes the next line a self-assignment, which must keep the text.
    const Utf8String& itself = self;
    self = itself;
    EXPECT_EQ("x", self.data());
}
