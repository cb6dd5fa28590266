/*
 * Pins down the byte string, the formatting of numbers and error codes, and the list of strings.
 * Edits on String are chained and the result is compared byte for byte through text(). MultiString
 * is checked in both directions, from items to joined text or zero-terminated lists, and from such
 * lists back to items. The cases dwell on the edges: null pointers, embedded zeros, empty search
 * texts, empty items and positions past the end.
 */
#include <gtest/gtest.h>

#include <boost/format.hpp>
#include <cerrno>
#include <string>
#include <vector>

#include "ScopedLocale.h"
#include "hvutil/FormatErrorMessage.h"
#include "hvutil/MultiString.h"
#include "hvutil/String.h"

using hv::util::array::ByteArray;
using hv::util::string::FormatErrorMessage;
using hv::util::string::MultiString;
using hv::util::string::String;

namespace {

std::string text(const String& s) { return s.toLocalString(); }

ByteArray bytes(const std::string& raw) { return ByteArray(raw); }

}  // namespace

TEST(String, ConstructionFromBytesAndNullPointers) {
    EXPECT_EQ("", text(String(static_cast<const char*>(nullptr))));
    EXPECT_EQ("", text(String(static_cast<const wchar_t*>(nullptr))));
    EXPECT_EQ("\xFF\xFE", text(String("\xFF\xFE")));  // bytes are kept without any check
    // The explicit length makes the zero byte part of the content; without it the literal would
    // end after "a".
    EXPECT_EQ(std::string("a\0b", 3), text(String(std::string("a\0b", 3))));
    EXPECT_EQ("x", text(String('x')));
    EXPECT_EQ(" ", text(String::Space));
    EXPECT_EQ("\t", text(String::Tab));
    // Whatever its name suggests, this constant holds a line feed.
    EXPECT_EQ("\n", text(String::Eof));
    EXPECT_EQ("", text(String::Empty));
    EXPECT_STREQ("ab", static_cast<const char*>(String("ab")));
}

TEST(String, InPlaceEditing) {
    struct Case {
        const char* name;
        String result;
        std::string expected;
    };
    // The argument of the trims is a set of bytes, not a substring, and an empty set removes
    // nothing. replace resumes behind the text it has inserted, so "aaa" with "a" turned into "aa"
    // ends at six letters instead of running on forever. filter keeps the listed bytes and drops
    // the others.
    const std::vector<Case> cases = {
        {"trim and lower", String("  Debug ").trim(" ").toLower(), "debug"},
        {"upper", String("aBc1").toUpper(), "ABC1"},
        {"trim_left", String("xxaxx").trim_left("x"), "axx"},
        {"trim_right", String("xxaxx").trim_right("x"), "xxa"},
        {"trim of only set bytes", String("  \t ").trim(" \t"), ""},
        {"trim with empty set", String(" a ").trim(""), " a "},
        {"replace", String("a.b.c").replace(".", "::"), "a::b::c"},
        {"replace never searches its own output", String("aaa").replace("a", "aa"), "aaaaaa"},
        {"replace with empty search", String("abc").replace("", "x"), "abc"},
        {"replace by nothing", String("abcabc").replace("bc", ""), "aa"},
        {"filter", String("a1b2c3").filter("0123456789"), "123"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.expected, text(c.result)) << c.name;
    }
}

TEST(String, ComparisonAndAffixes) {
    EXPECT_TRUE(String("ab") == String("ab"));
    EXPECT_FALSE(String("ab") == String("abc"));
    // The first differing byte decides before the length does, so the longer "ab" sorts before
    // "b".
    EXPECT_LT(String("ab").compare(String("b")), 0);
    EXPECT_EQ(0, String("ab").compare(String("ab")));
    EXPECT_GT(String("b").compare(String("ab")), 0);

    const String word("prefix-body");
    EXPECT_TRUE(word.startsWith("prefix"));
    EXPECT_TRUE(word.startsWith(""));
    EXPECT_FALSE(word.startsWith("body"));
    EXPECT_TRUE(word.endsWith("body"));
    EXPECT_TRUE(word.endsWith(""));
    // An affix longer than the text is simply no match; the comparison must not start before the
    // text's first byte.
    EXPECT_FALSE(String("ab").endsWith("xab"));
    EXPECT_FALSE(String("ab").startsWith("abc"));
}

TEST(String, NumberAndErrorFormatting) {
    // The format follows boost::format: %x prints 26 as 1a and the h after it is plain text.
    EXPECT_EQ("1ah", text(String::itos(26, "%xh")));
    EXPECT_EQ("-5 bytes", text(String::itos(-5, "%d bytes")));
    // A format with no place for the number throws instead of dropping the number silently.
    EXPECT_THROW(String::itos(1, "none"), boost::io::too_many_args);

    // Padded to 16 hex digits and without a 0x prefix, so a null pointer gives 16 zeros.
    EXPECT_EQ("0000000000000000", text(String::ptrToHexStr(nullptr)));
    int object = 0;
    const std::string address = text(String::ptrToHexStr(&object));
    EXPECT_EQ(16u, address.size());
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(&object), std::stoull(address, nullptr, 16));

    EXPECT_EQ("0x00000000", FormatErrorMessage::toString(0));
    // Eight digits are the minimum width, not a limit: this nine-digit code is printed in full.
    EXPECT_EQ("0x123456789", FormatErrorMessage::toString(0x123456789ULL));
    EXPECT_EQ("0x0000001f (0x0000001f)", FormatErrorMessage(31).toString());
    EXPECT_EQ("0x00000005", text(String().fromErrorCode(5)));
    // Set directly before the call that reads it, since library calls in between may change errno.
    // 13 is 0xd.
    errno = 13;
    EXPECT_EQ("0x0000000d", text(String::errnoFactory()));
}

TEST(MultiString, JoiningSkipsSeparatorsWhileTheTextIsEmpty) {
    struct Case {
        std::vector<std::string> items;
        const char* separator;
        std::string expected;
    };
    // A leading empty item leaves no trace, while one in the middle shows as two separators in a
    // row: "a", "", "b" gives "a,,b". The joined text therefore does not always tell how many
    // items there were.
    const std::vector<Case> cases = {
        {{"x", "y", "z"}, ", ", "x, y, z"},
        {{"", "a"}, ",", "a"},
        {{"a", "", "b"}, ",", "a,,b"},
        {{}, ",", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.expected, text(MultiString(c.items).toString(c.separator))) << c.expected;
    }
}

TEST(MultiString, SubSet) {
    const MultiString two(std::vector<std::string>{"a", "b"});
    const MultiString three(std::vector<std::string>{"a", "b", "c"});
    // A second argument of -1 takes everything from the start index on. Start 2 lies just past the
    // last of two items and gives an empty list, not an error.
    EXPECT_TRUE(two.subSet(2, -1).empty());
    EXPECT_TRUE(three.subSet(2, -1).equals(MultiString(std::vector<std::string>{"c"})));
    EXPECT_TRUE(three.subSet(0, 2).equals(two));
    // A range that reaches past the end is cut to the items there are.
    EXPECT_TRUE(three.subSet(1, 10).equals(MultiString(std::vector<std::string>{"b", "c"})));
    EXPECT_TRUE(three.subSet(1, 0).empty());
    EXPECT_TRUE(three.subSet(7, 1).empty());
}

TEST(MultiString, DoubleZeroTerminatedForms) {
    // Each item is followed by a zero and one more zero ends the list, so "a" and "b" take five
    // bytes. The empty item is left out, because a reader would take it for the end of the list.
    EXPECT_EQ(bytes(std::string("a\0b\0\0", 5)),
              MultiString(std::vector<std::string>{"a", "", "b"}).toCharArray());
    // With nothing to write the result is still two zeros, not an empty array.
    EXPECT_EQ(bytes(std::string("\0\0", 2)), MultiString().toCharArray());
    EXPECT_EQ(bytes(std::string("\0\0", 2)), MultiString(std::vector<std::string>{""}).toCharArray());

    const std::wstring wideList(L"ab\0c\0\0", 6);
    const ByteArray wide = MultiString(std::vector<std::string>{"ab", "c"}).toWideCharArray();
    // ByteArray takes its length in bytes, so the six wide units are multiplied by
    // sizeof(wchar_t).
    EXPECT_EQ(ByteArray(wideList.size() * sizeof(wchar_t), wideList.data()), wide);
    EXPECT_EQ(2 * sizeof(wchar_t), MultiString().toWideCharArray().size());
}

TEST(MultiString, ReadsListsUpToTheEmptyItem) {
    // The second zero after "two" is the empty item that ends the list, so the text behind it is
    // never read.
    MultiString list("one\0two\0\0ignored\0");
    EXPECT_EQ((std::vector<std::string>{"one", "two"}), static_cast<std::vector<std::string>>(list));
    // Reading a buffer adds to the items already held, wide text included, and a null pointer adds
    // nothing.
    list._fromBuffer(L"three\0\0");
    list._fromBuffer(static_cast<const char*>(nullptr));
    EXPECT_EQ((std::vector<std::wstring>{L"one", L"two", L"three"}),
              static_cast<std::vector<std::wstring>>(list));
    EXPECT_TRUE(MultiString(static_cast<const wchar_t*>(nullptr)).empty());
    EXPECT_TRUE(MultiString("\0").empty());
}

TEST(MultiString, SortAndEquality) {
    // The expected order is that of the byte values: "B" is 0x42 and precedes "a" at 0x61, and "a"
    // precedes the longer "ab".
    MultiString list(std::vector<std::string>{"b", "B", "a", "ab"});
    list.sort();
    EXPECT_TRUE(list.equals(MultiString(std::vector<std::string>{"B", "a", "ab", "b"})));
    EXPECT_FALSE(list.equals(MultiString(std::vector<std::string>{"B", "a", "ab"})));
    EXPECT_FALSE(list.equals(MultiString(std::vector<std::string>{"B", "a", "ab", "c"})));
    EXPECT_TRUE(MultiString::Empty.equals(MultiString()));
}
