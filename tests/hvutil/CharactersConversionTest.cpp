/*
 * Tests conversion between local, UTF-8 and wide text under three locales: C.UTF-8, C and a
 * generated ISO-8859-1. The static CharactersConversion functions report failure by returning
 * false, while the String class on top of them throws. Local text depends on the active locale, so
 * each test has one set before it converts anything. Where a character has no local form, the
 * strict conversion fails and the tolerant ones put in a replacement character.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

#include "ExpectThrowWithText.h"
#include "ScopedLocale.h"
#include "hvutil/CharactersConversion.h"
#include "hvutil/String.h"
#include "hvutil/Utf8String.h"

using hv::util::string::CharactersConversion;
using hv::util::string::String;
using hv::util::string::Utf8String;

namespace {

// In UTF-8 this letter takes two bytes and the euro sign three, so the number of characters and
// the number of bytes differ.
const std::wstring EAcute = L"\u00E9";
const std::wstring Euro = L"\u20AC";

template <typename Text>
Text repeat(const Text& text, int times) {
    Text result;
    for (int i = 0; i < times; ++i) {
        result += text;
    }
    return result;
}

class Utf8Locale : public testing::Test {
protected:
    // A fatal failure here keeps the test body from running in the wrong locale.
    void SetUp() override { ASSERT_TRUE(locale_.active()) << "C.UTF-8 is not available"; }
    ScopedLocale locale_{"C.UTF-8"};
};

TEST_F(Utf8Locale, TextRoundTripsBetweenLocalUtf8AndWideForms) {
    EXPECT_EQ("\xC3\xA9", String(EAcute).toLocalString());
    EXPECT_EQ("\xC3\xA9", String("\xC3\xA9").toUtf8().data());
    EXPECT_EQ(EAcute, String("\xC3\xA9").toWString());
    EXPECT_EQ("\xC3\xA9", String::fromUtf8(Utf8String("\xC3\xA9")).toLocalString());
    EXPECT_EQ(L"a" + Euro, static_cast<std::wstring>(String("a\xE2\x82\xAC")));
}

TEST_F(Utf8Locale, OutputAreaHoldsMultiByteResults) {
    struct Case {
        const char* name;
        // A plain function pointer lets the table hold conversions to local text and to UTF-8 side
        // by side.
        bool (*convert)(std::string&, const std::wstring&);
        std::wstring input;
        std::string expected;
    };
    // The output has to be sized by bytes, not characters: one wide character can need four bytes,
    // and the long text turns 41 characters into 40 * 3 + 1 = 121 bytes.
    const Case cases[] = {
        {"two two-byte letters to local", CharactersConversion::wcharToLocal, EAcute + EAcute,
         "\xC3\xA9\xC3\xA9"},
        {"two two-byte letters, no fallback", CharactersConversion::_wcharToLocal, EAcute + EAcute,
         "\xC3\xA9\xC3\xA9"},
        {"three-byte character to UTF-8", CharactersConversion::wcharToUtf8, Euro, "\xE2\x82\xAC"},
        {"four-byte character to UTF-8", CharactersConversion::wcharToUtf8, L"\U0001F600",
         "\xF0\x9F\x98\x80"},
        {"long text to UTF-8", CharactersConversion::wcharToUtf8, repeat(Euro, 40) + L"x",
         repeat(std::string("\xE2\x82\xAC"), 40) + "x"},
    };
    for (const Case& c : cases) {
        std::string output;
        EXPECT_TRUE(c.convert(output, c.input)) << c.name;
        EXPECT_EQ(c.expected, output) << c.name;
    }
    std::string utf8;
    EXPECT_TRUE(CharactersConversion::localToUtf8(utf8, "\xC3\xA9\xE2\x82\xAC"));
    EXPECT_EQ("\xC3\xA9\xE2\x82\xAC", utf8);
}

TEST_F(Utf8Locale, InvalidInputFailsAndKeepsTheOutput) {
    std::string bytes = "kept";
    EXPECT_FALSE(CharactersConversion::localToUtf8(bytes, "a\xFF"));
    EXPECT_FALSE(CharactersConversion::utf8ToLocal(bytes, "\xFF"));
    // The replacement character covers characters the locale cannot express. An incomplete
    // sequence like this lone lead byte is still an error.
    EXPECT_FALSE(CharactersConversion::_utf8ToLocalSafe(bytes, "\xC3", '?'));
    EXPECT_EQ("kept", bytes);
    std::wstring wide = L"kept";
    EXPECT_FALSE(CharactersConversion::utf8ToWchar(wide, "\xE2\x82"));
    EXPECT_EQ(L"kept", wide);

    // The exception types differ by direction. std::domain_error is not derived from
    // std::runtime_error, so a handler for the latter misses a failed fromUtf8.
    expectThrowWithText<std::domain_error>([] { String::fromUtf8(Utf8String("\xFF")); },
                                           "utf8ToLocal() failed!");
    expectThrowWithText<std::runtime_error>([] { String("\xFF").toUtf8(); }, "localToUtf8() failed!");
    expectThrowWithText<std::runtime_error>([] { String("\xFF").toWString(); }, "localToWchar() failed!");
}

TEST_F(Utf8Locale, ConversionStopsAtTheFirstZeroUnitAndEmptyInputSucceeds) {
    std::string bytes = "old";
    // The explicit length keeps the zero inside the string. The conversion still succeeds but
    // returns only what precedes it.
    EXPECT_TRUE(CharactersConversion::localToUtf8(bytes, std::string("a\0b", 3)));
    EXPECT_EQ("a", bytes);
    std::wstring wide;
    EXPECT_TRUE(CharactersConversion::utf8ToWchar(wide, std::string("x\0y", 3)));
    EXPECT_EQ(L"x", wide);

    // Empty input counts as success and must clear the old content, unlike a failure, which keeps
    // it.
    bytes = "old";
    EXPECT_TRUE(CharactersConversion::localToUtf8(bytes, ""));
    EXPECT_EQ("", bytes);
    wide = L"old";
    EXPECT_TRUE(CharactersConversion::localToWchar(wide, ""));
    EXPECT_EQ(L"", wide);
    bytes = "old";
    EXPECT_TRUE(CharactersConversion::wcharToLocal(bytes, L""));
    EXPECT_EQ("", bytes);
}

TEST(CharactersConversionInCLocale, CharactersOutsideAsciiBecomeQuestionMarks) {
    ScopedLocale locale("C");
    ASSERT_TRUE(locale.active());
    EXPECT_EQ("?", String(EAcute).toLocalString());
    EXPECT_EQ("a??", String(L"a" + EAcute + Euro).toLocalString());
    // Replacement works per character, not per byte: the two bytes of the accented letter become
    // one question mark.
    EXPECT_EQ("?b", String::fromUtf8(Utf8String(std::string("\xC3\xA9") + "b")).toLocalString());

    std::string bytes;
    // The strict form reports the character as a failure; the form below replaces it and succeeds.
    EXPECT_FALSE(CharactersConversion::_wcharToLocal(bytes, EAcute));
    EXPECT_TRUE(CharactersConversion::_wcharToLocalSafe(bytes, L"a" + EAcute, '#'));
    EXPECT_EQ("a#", bytes);
}

// Generates an ISO-8859-1 locale in a temporary directory, the way a machine without one installed can
// still exercise single-byte local text.
class Latin1Locale : public testing::Test {
protected:
    static void SetUpTestSuite() {
        // The process id in the name keeps test runs going on at the same time out of each other's
        // directory.
        directory_ = std::filesystem::temp_directory_path() / ("hvutil-locale-" + std::to_string(::getpid()));
        std::filesystem::create_directories(*directory_);
        const std::string command = "localedef -i en_US -f ISO-8859-1 " +
                                    (*directory_ / "en_US.ISO-8859-1").string() + " >/dev/null 2>&1";
        // The outcome is only recorded here; SetUp decides for each test whether it means a skip
        // or a failure.
        generated_ = std::system(command.c_str()) == 0;
    }

    static void TearDownTestSuite() {
        std::error_code ignored;
        // The overload with an error code does not throw, so a failed cleanup does not turn into a
        // test error.
        std::filesystem::remove_all(*directory_, ignored);
    }

    void SetUp() override {
        if (!generated_) {
            const char* ci = std::getenv("CI");
            const bool onCi = ci != nullptr && std::string(ci) == "true";
            // A missing localedef is an excuse only outside CI. On CI, or when the tool exists but
            // did not produce the locale, the test fails, so the coverage cannot vanish unnoticed.
            if (!onCi && std::system("command -v localedef >/dev/null 2>&1") != 0) {
                GTEST_SKIP() << "localedef is not installed";
            }
            FAIL() << "could not generate the en_US.ISO-8859-1 locale";
        }
        const char* previous = std::getenv("LOCPATH");
        // The value is copied into a string because the pointer from getenv may become invalid
        // once the variable is changed.
        previousLocPath_ = previous != nullptr ? std::optional<std::string>(previous) : std::nullopt;
        ::setenv("LOCPATH", directory_->c_str(), 1);
        // LOCPATH has to be set first, since it tells the C library where to look for the
        // generated locale.
        locale_.emplace("en_US.ISO-8859-1");
        ASSERT_TRUE(locale_->active());
    }

    void TearDown() override {
        // The locale object goes before LOCPATH is restored, so it ends in the same environment in
        // which it was created.
        locale_.reset();
        if (previousLocPath_) {
            ::setenv("LOCPATH", previousLocPath_->c_str(), 1);
        } else {
            ::unsetenv("LOCPATH");
        }
    }

private:
    static inline std::optional<std::filesystem::path> directory_;
    static inline bool generated_ = false;
    std::optional<std::string> previousLocPath_;
    std::optional<ScopedLocale> locale_;
};

// Here one local byte is one character, so the two bytes E9 E9 grow to four in UTF-8 and shrink
// back again on the way home.
TEST_F(Latin1Locale, SingleByteTextConvertsWhateverItsLength) {
    EXPECT_EQ("\xC3\xA9\xC3\xA9", String("\xE9\xE9").toUtf8().data());
    EXPECT_EQ(EAcute + EAcute, String("\xE9\xE9").toWString());
    EXPECT_EQ("\xE9\xE9", String(EAcute + EAcute).toLocalString());
    EXPECT_EQ("\xE9\xE9", String::fromUtf8(Utf8String("\xC3\xA9\xC3\xA9")).toLocalString());
    // The euro sign has no place in ISO-8859-1, so the whole text falls back to ASCII.
    EXPECT_EQ("??", String(EAcute + Euro).toLocalString());
    EXPECT_EQ("?", String::fromUtf8(Utf8String("\xE2\x82\xAC")).toLocalString());
}

}  // namespace
