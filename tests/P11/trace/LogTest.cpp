/*
 * Checks the text that Log produces for the call trace, both the lines written to standard error
 * and the strings its converters fill. The LogTest fixture turns module logging on, because with
 * logging off the helpers write nothing and leave their output strings alone, as the LogOff test
 * shows. Converters mostly run through rendered(), which hands them an empty string, and trace
 * lines run through traceOf(), which captures standard error. Elapsed-time tests drive a
 * FakeClock, so the expected seconds are exact.
 */
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <thread>

#include "FakeClock.h"
#include "P11/trace/Log.h"
#include "ScopedModuleLogging.h"

namespace {

class LogTest : public testing::Test {
protected:
    // Built before each test body and destroyed after it. The logging state belongs to the whole
    // process, so without this release the plain TEST cases below, which begin with logging off,
    // would depend on the order of the tests.
    ScopedModuleLogging logging;
};

// Starts from an empty string, so appending and replacing converters give the same result here.
// Tests that care about earlier content pass their own string instead.
template <typename Render>
std::string rendered(Render&& render) {
    std::string out;
    render(out);
    return out;
}

// Success prints its bare name, while the other values print the number in hex and then the name.
// A number without a name puts the fallback text in the name's place, so 0x130 appears twice:
// "[0x130] [ERROR [0x130]]".
TEST_F(LogTest, ReturnValuesAreNamedOrShownInTheFallbackForm) {
    const struct {
        CK_RV rv;
        const char* line;
    } cases[] = {
        {CKR_OK, "X CKR_OK\n"},
        {CKR_ARGUMENTS_BAD, "X [0x7] [CKR_ARGUMENTS_BAD]\n"},
        {CKR_CRYPTOKI_ALREADY_INITIALIZED, "X [0x191] [CKR_CRYPTOKI_ALREADY_INITIALIZED]\n"},
        {CKR_VENDOR_DEFINED, "X [0x80000000] [CKR_VENDOR_DEFINED]\n"},
        {0x130, "X [0x130] [ERROR [0x130]]\n"},
        {0x200, "X [0x200] [ERROR [0x200]]\n"},
    };
    for (const auto& row : cases) {
        EXPECT_EQ(row.line, traceOf([&] { Log::logCK_RV("X", row.rv); }));
    }
}

// A constant known to the PKCS#11 header need not be known to the trace: CKM_SHA384 renders as its
// number, 0x260. These rows pin such gaps, so adding a name to the table means changing the row
// too. Names that share one number are joined by a slash, as for 0x320.
TEST_F(LogTest, MechanismsAreNamedWithTheirGapsKept) {
    const struct {
        CK_MECHANISM_TYPE type;
        const char* name;
    } cases[] = {
        {CKM_RSA_PKCS_KEY_PAIR_GEN, "CKM_RSA_PKCS_KEY_PAIR_GEN"},
        {CKM_SHA256_RSA_PKCS, "CKM_SHA256_RSA_PKCS"},
        {0x1036, "CKM_BATON_WRAP"},
        {0x320, "CKM_CAST128_KEY_GEN/CKM_CAST5_KEY_GEN"},
        {CKM_PBE_SHA1_CAST128_CBC, "CKM_PBE_SHA1_CAST128_CBC/CKM_PBE_SHA1_CAST5_CBC"},
        {CKM_ECDSA, "CKM_ECDSA"},
        {CKM_ECDSA_SHA1, "CKM_ECDSA_SHA1"},
        {CKM_FASTHASH, "CKM_FASTHASH"},
        {0x41, "MECHANISM [0x41]"},
        {CKM_SHA384, "MECHANISM [0x260]"},
        {CKM_SHA256_HMAC, "MECHANISM [0x251]"},
        {CKM_SHA512_HMAC, "MECHANISM [0x271]"},
        {CKM_EC_KEY_PAIR_GEN, "MECHANISM [0x1040]"},
        {CKM_AES_KEY_GEN, "MECHANISM [0x1080]"},
    };
    for (const auto& row : cases) {
        EXPECT_EQ(row.name,
                  rendered([&](std::string& out) { Log::CK_MECHANISM_TYPEToString(row.type, out); }));
    }
}

// Fallback wording differs from one converter to the next, and the one for states leaves the
// number out altogether.
TEST_F(LogTest, SmallTablesNameTheirValuesOrFallBack) {
    using Render = void (*)(CK_ULONG, std::string&);
    const struct {
        // One pointer type lets rows for different converters share the table. It also selects the
        // overload of Log::toString that takes a number, which its name alone would leave
        // ambiguous.
        Render render;
        // The last row needs a 64-bit CK_ULONG, since the value would otherwise be narrowed inside
        // the braces, which does not compile. It is 2^64 - 1 and must print as unsigned decimal,
        // not as -1.
        CK_ULONG number;
        const char* text;
    } cases[] = {
        {&Log::CK_KEY_TYPEToString, CKK_RSA, "CKK_RSA"},
        {&Log::CK_KEY_TYPEToString, CKK_ECDSA, "CKK_ECDSA"},
        {&Log::CK_KEY_TYPEToString, CKK_CAST128, "CKK_CAST5/128"},
        {&Log::CK_KEY_TYPEToString, CKK_VENDOR_DEFINED, "CKK_VENDOR_DEFINED"},
        {&Log::CK_KEY_TYPEToString, CKK_AES, "KEY TYPE UNKNOWN [0x1f]"},
        {&Log::CK_CERTIFICATE_TYPEToString, CKC_X_509, "CKC_X_509"},
        {&Log::CK_CERTIFICATE_TYPEToString, CKC_WTLS, "CERTIFICATE TYPE UNKNOWN [0x2]"},
        {&Log::CK_OBJECT_CLASSToString, CKO_SECRET_KEY, "CKO_SECRET_KEY"},
        {&Log::CK_OBJECT_CLASSToString, CKO_HW_FEATURE, "OBJECT CLASS UNKNOWN [0x5]"},
        {&Log::CK_USER_TYPEToString, CKU_CONTEXT_SPECIFIC, "CKU_CONTEXT_SPECIFIC"},
        {&Log::CK_USER_TYPEToString, CK_UNAVAILABLE_INFORMATION, "CK_UNAVAILABLE_INFORMATION"},
        {&Log::CK_USER_TYPEToString, 3, "USER TYPE [0x3]"},
        {&Log::CK_STATEToString, CKS_RO_PUBLIC_SESSION, "CKS_RO_PUBLIC_SESSION"},
        {&Log::CK_STATEToString, CKS_RW_SO_FUNCTIONS, "CKS_RW_SO_FUNCTIONS"},
        {&Log::CK_STATEToString, 5, "[ STATE UNKNOWN ]"},
        {&Log::toString, 0xFFFFFFFFFFFFFFFF, "18446744073709551615"},
    };
    for (const auto& row : cases) {
        EXPECT_EQ(row.text, rendered([&](std::string& out) { row.render(row.number, out); })) << row.number;
    }
}

// The order of the names comes from the converter, not from the bit values: session flags 6 are
// 0x4 and 0x2, with the serial flag named first. Bits without a name are dropped silently, so
// mechanism flags 0x2 give no text.
TEST_F(LogTest, FlagWordsNameTheirKnownBitsInTheirOwnOrder) {
    using Render = void (*)(CK_FLAGS, std::string&);
    const struct {
        Render render;
        CK_FLAGS flags;
        // What the string holds before the call. Mechanism flags are joined onto it, so "before"
        // becomes "before | CKF_DIGEST". Session and slot flags replace it, even when no bit is
        // named: session flags 1 turn "before" into an empty string.
        const char* given;
        const char* text;
    } cases[] = {
        {&Log::mechanismFlagsToString, 0x801, "", "CKF_HW | CKF_SIGN"},
        {&Log::mechanismFlagsToString, CKF_EXTENSION | CKF_SIGN | CKF_DERIVE | CKF_HW, "",
         "CKF_EXTENSION | CKF_DERIVE | CKF_HW | CKF_SIGN"},
        {&Log::mechanismFlagsToString, CKF_DIGEST, "before", "before | CKF_DIGEST"},
        {&Log::mechanismFlagsToString, 0x2, "", ""},
        {&Log::sessionFlagsToString, 6, "before", "CKF_SERIAL_SESSION | CKF_RW_SESSION"},
        {&Log::sessionFlagsToString, 1, "before", ""},
        {&Log::slotFlagsToString, 7, "before", "CKF_TOKEN_PRESENT | CKF_REMOVABLE_DEVICE | CKF_HW_SLOT"},
    };
    for (const auto& row : cases) {
        // Copied afresh for each row instead of going through rendered(), because the earlier
        // content is part of the case.
        std::string out = row.given;
        row.render(row.flags, out);
        EXPECT_EQ(row.text, out) << std::hex << row.flags;
    }
}

// Each half of a version is printed in hex, so 2.20 reads 0x2.0x14. A zero half reads 00, without
// the 0x prefix.
TEST_F(LogTest, VersionsAndBytesRender) {
    const CK_VERSION twoTwenty{2, 20};
    const CK_VERSION zero{0, 0};
    EXPECT_EQ("0x2.0x14", rendered([&](std::string& out) { Log::CK_VERSIONToString(&twoTwenty, out); }));
    EXPECT_EQ("00.00", rendered([&](std::string& out) { Log::CK_VERSIONToString(&zero, out); }));

    const unsigned char bytes[] = {0x0A, 0xFF};
    EXPECT_EQ("0AFF", rendered([&](std::string& out) { Log::toString(bytes, 2, out); }));
    // An empty range and a null pointer give the same word, so the trace does not tell them apart.
    // The null case is given a length of 2 to show that the pointer is checked as well as the
    // length.
    EXPECT_EQ("nullptr", rendered([&](std::string& out) { Log::toString(bytes, 0, out); }));
    EXPECT_EQ("nullptr", rendered([&](std::string& out) { Log::toString(nullptr, 2, out); }));

    // A filled string is needed here, since an empty one could not tell "left alone" from
    // "cleared".
    std::string kept = "kept";
    Log::CK_VERSIONToString(nullptr, kept);
    EXPECT_EQ("kept", kept);
}

TEST_F(LogTest, StructuresRender) {
    CK_BYTE parameter[] = {0x01, 0x02};
    CK_MECHANISM mechanism{CKM_SHA256_RSA_PKCS, parameter, sizeof parameter};
    EXPECT_EQ("Type [CKM_SHA256_RSA_PKCS], Parameter [0102], ParameterLen [0x2]",
              rendered([&](std::string& out) { Log::CK_MECHANISMToString(&mechanism, out); }));
    // The length stays 2 while the pointer is null. ParameterLen must still show the field as
    // stored, not the number of bytes that were rendered.
    mechanism.pParameter = nullptr;
    EXPECT_EQ("Type [CKM_SHA256_RSA_PKCS], Parameter [nullptr], ParameterLen [0x2]",
              rendered([&](std::string& out) { Log::CK_MECHANISMToString(&mechanism, out); }));

    // Session flags show the number and then the names, while the mechanism information below
    // shows names alone. A device error of 0 prints as 00.
    const CK_SESSION_INFO session{1, CKS_RW_USER_FUNCTIONS, CKF_SERIAL_SESSION | CKF_RW_SESSION, 0};
    EXPECT_EQ(
        "slotID [0x1], state [0x3] [CKS_RW_USER_FUNCTIONS], flags [0x6] [CKF_SERIAL_SESSION | "
        "CKF_RW_SESSION], "
        "ulDeviceError [00]",
        rendered([&](std::string& out) { Log::CK_SESSION_INFOToString(&session, out); }));

    const CK_MECHANISM_INFO mechanismInfo{1024, 4096, CKF_HW | CKF_SIGN};
    EXPECT_EQ("ulMinKeySize [0x400], ulMaxKeySize [0x1000], flags [CKF_HW | CKF_SIGN]",
              rendered([&](std::string& out) { Log::CK_MECHANISM_INFOToString(&mechanismInfo, out); }));

    // The date fields are characters and are rendered as raw bytes, so '2' becomes 32 and the year
    // 2024 becomes 32303234.
    const CK_DATE date{{'2', '0', '2', '4'}, {'0', '1'}, {'3', '1'}};
    EXPECT_EQ("Year [32303234], Month [3031], Day [3331]",
              rendered([&](std::string& out) { Log::CK_DATEToString(&date, out); }));

    // Zeroed first, so the text fields have known bytes. Each is 32 bytes long and gives 64 hex
    // digits: the manufacturer is 41 for 'A' followed by 62 zeros. Flags are in decimal here,
    // unlike in the session information.
    CK_INFO info{};
    info.cryptokiVersion = CK_VERSION{2, 40};
    info.manufacturerID[0] = 'A';
    info.flags = 12;
    info.libraryVersion = CK_VERSION{1, 0};
    EXPECT_EQ("cryptokiVersion [0x2.0x28], manufacturerID [41" + std::string(62, '0') +
                  "], flags [12], "
                  "libraryDescription [" +
                  std::string(64, '0') + "], libraryVersion [0x1.00]",
              rendered([&](std::string& out) { Log::CK_INFOToString(&info, out); }));
}

// The printf-style overload assigns its result instead of appending, so nothing of "old" remains.
TEST_F(LogTest, FormattingReplacesTheOutput) {
    std::string out = "old";
    Log::toString(out, "%s-%ld", "a", 12L);
    EXPECT_EQ("a-12", out);
    Log::toString(out, "%s", "");
    EXPECT_EQ("", out);
}

// Text passed to error() must not be used as a format. The "%s" comes out unchanged, whereas
// formatting it would read an argument that was never passed. The exit line brings its own empty
// line after it.
TEST_F(LogTest, FrameLinesAndOutsideTextStayAsGiven) {
    EXPECT_EQ("Enter: C_Sign\nIn: C_Sign\nOut: C_Sign\nExit: C_Sign\n\nError: C_Sign  Exception: %s\n",
              traceOf([] {
                  Log::begin("C_Sign");
                  Log::in("C_Sign");
                  Log::out("C_Sign");
                  Log::end("C_Sign");
                  Log::error("C_Sign", "Exception: %s");
              }));
    // The width of 8 in %#08x includes the 0x prefix, which leaves six digits: 0x1234 becomes
    // 0x001234.
    EXPECT_EQ("C_Login hSession [0x001234]\n",
              traceOf([] { Log::log("C_Login hSession [%#08x]", Log::low32(0x1234ul)); }));
    // Cutting to the low 32 bits keeps the last eight hex digits, 89abcdef. The width of 2 is a
    // minimum and shortens nothing.
    EXPECT_EQ("X [0x89abcdef]\n", traceOf([] { Log::log("X [%#02x]", Log::low32(0x123456789abcdefUL)); }));
}

// Below half a second the line ends in a full stop. From exactly 0.500000 on, the stop is gone and
// an empty line follows. The first three rows cross a second boundary, so the microseconds must
// borrow: 101.150000 - 100.900000 is 0.250000.
TEST_F(LogTest, ElapsedTimeEndsWithAnEmptyLineFromHalfASecondOn) {
    FakeClock clock(100, 900000);
    const struct {
        std::int64_t seconds;
        std::int64_t microseconds;
        const char* lines;
    } cases[] = {
        {101, 150000, "N [Elapsed time 0.250000s.]\n"},
        {101, 399999, "N [Elapsed time 0.499999s.]\n"},
        {101, 400000, "N [Elapsed time 0.500000s]\n\n"},
        {102, 900000, "N [Elapsed time 2.000000s]\n\n"},
    };
    for (const auto& row : cases) {
        // The previous row left the clock at its end time, so it goes back before start() takes
        // the time that stop() measures from.
        clock.set(100, 900000);
        Log::start();
        clock.set(row.seconds, row.microseconds);
        EXPECT_EQ(row.lines, traceOf([] { Log::stop("N"); }));
    }
}

TEST_F(LogTest, SilenceHoldsOnlyForItsOwnThreadAndLeavesTheOutput) {
    const auto output = Log::getLogOutput();
    const std::string trace = traceOf([&] {
        const LogSilence silence;
        Log::log("silenced");
        // Joined while the silence and the capture are still active, so this line is written under
        // both. It must appear, since the silence belongs to the thread that created it.
        std::thread([] { Log::log("other thread"); }).join();
        // Silencing must not work by removing the output, which would also stop the other threads.
        EXPECT_EQ(output, Log::getLogOutput());
    });
    EXPECT_EQ("other thread\n", trace);
    EXPECT_EQ("after\n", traceOf([] { Log::log("after"); }));
}

// No fixture here, so start() runs with logging off and must still record the time for a later
// stop().
TEST(LogStart, MeasuresPerThreadAndAlsoWhileLoggingIsOff) {
    FakeClock clock(100);
    Log::start();
    // The second thread starts at 200. If the start time were shared, it would replace this
    // thread's 100 and the result would no longer be 0.25 seconds.
    std::thread([&] {
        clock.set(200);
        Log::start();
    }).join();
    clock.set(100, 250000);
    const ScopedModuleLogging logging;
    EXPECT_EQ("N [Elapsed time 0.250000s.]\n", traceOf([] { Log::stop("N"); }));
}

TEST(LogOff, WritesNothingAndLeavesOutputsUnchanged) {
    const unsigned char bytes[] = {0x0A};
    const CK_VERSION version{2, 1};
    CK_SLOT_ID slots[] = {1};
    CK_ULONG slotCount = 1;
    std::string out = "kept";
    // Precondition for the rest: a test that left logging on would make the calls below write.
    EXPECT_FALSE(Log::is_valid());
    EXPECT_EQ("", traceOf([&] {
                  Log::begin("C_GetInfo");
                  Log::logCK_RV("C_GetInfo", CKR_ARGUMENTS_BAD);
                  Log::error("C_GetInfo", "CKR_ARGUMENTS_BAD");
                  Log::logCK_SLOT_ID_PTR("C_GetSlotList", slots, &slotCount, 1);
                  Log::stop("C_GetInfo");
                  Log::end("C_GetInfo");
                  Log::toString(bytes, 1, out);
                  Log::toString(7, out);
                  Log::toString(out, "%s", "x");
                  Log::CK_RVToString(CKR_OK, out);
                  Log::CK_VERSIONToString(&version, out);
                  Log::mechanismFlagsToString(CKF_HW, out);
                  Log::sessionFlagsToString(CKF_SERIAL_SESSION, out);
              }));
    // All converters above were given this one string, so a change by any of them shows here.
    EXPECT_EQ("kept", out);
}

// The real time is used, so the shape is matched instead of a value, for example
// 2024-01-31.09:05:00 with a dot between date and time.
TEST(LogDateTime, IsLocalDateAndTime) {
    EXPECT_TRUE(
        std::regex_match(Log::currentDateTime(), std::regex(R"(\d{4}-\d{2}-\d{2}\.\d{2}:\d{2}:\d{2})")))
        << Log::currentDateTime();
}

}  // namespace
