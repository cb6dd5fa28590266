// The dumps that read the caller's memory: they must read no further than the caller's array or
// buffer, whatever the count or the attribute's type says.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "P11/trace/Log.h"
#include "tests/P11/trace/ScopedModuleLogging.h"

namespace {

// Feeds the logging functions arrays and buffers whose heap blocks are exactly as large as their
// contents, then compares the text they write. Most dumps go to the module's log and are captured
// by traceOf; CK_ATTRIBUTEToString writes into a string instead. Where a line holds a memory
// address, which changes from run to run, the tests compare only the parts around it. The expected
// texts assume an eight-byte CK_ULONG stored with its lowest byte first.
class LogDumpsTest : public testing::Test {
protected:
    ScopedModuleLogging logging;
};

// A value buffer of exactly the bytes given, so that reading one byte more is caught.
class ExactBuffer {
public:
    // An empty vector still yields a non-null pointer, to an array of no elements. The copy is
    // skipped then, because the vector's own data pointer may be null and memcpy must not be given
    // one.
    explicit ExactBuffer(const std::vector<unsigned char>& bytes)
        : bytes_(std::make_unique<unsigned char[]>(bytes.size())) {
        if (!bytes.empty()) {
            std::memcpy(bytes_.get(), bytes.data(), bytes.size());
        }
    }
    // The buffer keeps ownership, so the pointer is good only while this object lives. It is not
    // const because CK_ATTRIBUTE takes a plain void pointer.
    unsigned char* data() const { return bytes_.get(); }

private:
    std::unique_ptr<unsigned char[]> bytes_;
};

// The buffer lives until the text is complete; the returned string holds no pointer into it.
std::string attributeText(CK_ATTRIBUTE_TYPE type, const std::vector<unsigned char>& bytes) {
    const ExactBuffer buffer(bytes);
    const CK_ATTRIBUTE attribute{type, buffer.data(), bytes.size()};
    std::string out;
    Log::CK_ATTRIBUTEToString(&attribute, out);
    return out;
}

// `pair` written `times` times, as the hexadecimal of a repeated byte.
std::string repeated(const char* pair, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) {
        text += pair;
    }
    return text;
}

// The size test comes first because the subtraction is unsigned: a text of 3 characters with an
// end of 5 would wrap round to a huge position and make compare throw.
bool endsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Lays the number out as it sits in memory, so 1 becomes 01 followed by seven zero bytes where
// CK_ULONG has eight.
std::vector<unsigned char> bytesOf(CK_ULONG number) {
    std::vector<unsigned char> bytes(sizeof number);
    std::memcpy(bytes.data(), &number, sizeof number);
    return bytes;
}

TEST_F(LogDumpsTest, SlotListShowsNoMoreIdentifiersThanTheArrayHolds) {
    const auto slots = std::make_unique<CK_SLOT_ID[]>(2);
    slots[0] = 0;
    slots[1] = 7;
    // The count claims 5 identifiers but the array, as the last argument says, has room for 2. The
    // dump must print the 5 as it is and stop after [0, 7]; reading a third element would leave
    // the heap block.
    CK_ULONG slotCount = 5;
    const std::string line =
        traceOf([&] { Log::logCK_SLOT_ID_PTR("C_GetSlotList", slots.get(), &slotCount, 2); });
    EXPECT_NE(std::string::npos, line.find("] [5], pSlotList [")) << line;
    EXPECT_TRUE(endsWith(line, "] [0, 7]\n")) << line;

    // Now the count is the smaller of the two, so it sets the limit: one identifier, although the
    // array holds 2.
    slotCount = 1;
    const std::string fewer =
        traceOf([&] { Log::logCK_SLOT_ID_PTR("C_GetSlotList", slots.get(), &slotCount, 2); });
    EXPECT_NE(std::string::npos, fewer.find("] [1], pSlotList [")) << fewer;
    EXPECT_TRUE(endsWith(fewer, "] [0]\n")) << fewer;
}

TEST_F(LogDumpsTest, SlotListWithoutListOrCount) {
    CK_SLOT_ID slot = 3;
    CK_ULONG slotCount = 4;
    const std::string noList =
        traceOf([&] { Log::logCK_SLOT_ID_PTR("C_GetSlotList", nullptr, &slotCount, 4); });
    EXPECT_EQ(0u, noList.find("C_GetSlotList CK_SLOT_ID_PTR pulCount [0x")) << noList;
    EXPECT_TRUE(endsWith(noList, "] [4], pSlotList [nullptr]\n")) << noList;
    // A null count pointer is printed as address 00 with the value 0, and must not be followed.
    EXPECT_EQ("C_GetSlotList CK_SLOT_ID_PTR pulCount [00] [0], pSlotList [nullptr]\n",
              traceOf([] { Log::logCK_SLOT_ID_PTR("C_GetSlotList", nullptr, nullptr, 0); }));
    // With a list but no count there is no telling how many entries were filled in, so none is
    // shown, even though the array has room for one.
    const std::string noCount = traceOf([&] { Log::logCK_SLOT_ID_PTR("C_GetSlotList", &slot, nullptr, 1); });
    EXPECT_EQ(0u, noCount.find("C_GetSlotList CK_SLOT_ID_PTR pulCount [00] [0], pSlotList [0x")) << noCount;
    EXPECT_TRUE(endsWith(noCount, "] []\n")) << noCount;
}

TEST_F(LogDumpsTest, MechanismListShowsNoMoreNamesThanTheArrayHolds) {
    const auto mechanisms = std::make_unique<CK_MECHANISM_TYPE[]>(2);
    mechanisms[0] = CKM_RSA_PKCS;
    mechanisms[1] = CKM_SHA256_RSA_PKCS;
    // The rule of the slot list again, here with names: 9 claimed, 2 held, 2 shown.
    CK_ULONG mechanismCount = 9;
    const std::string line = traceOf(
        [&] { Log::logCK_MECHANISM_TYPE("C_GetMechanismList", mechanisms.get(), &mechanismCount, 2); });
    EXPECT_NE(std::string::npos, line.find("] [9], pMechanismList [")) << line;
    EXPECT_TRUE(endsWith(line, "] [CKM_RSA_PKCS, CKM_SHA256_RSA_PKCS]\n")) << line;

    const std::string noCount =
        traceOf([&] { Log::logCK_MECHANISM_TYPE("C_GetMechanismList", mechanisms.get(), nullptr, 2); });
    EXPECT_NE(std::string::npos, noCount.find("pulCount [00] [0], pMechanismList [0x")) << noCount;
    EXPECT_TRUE(endsWith(noCount, "] []\n")) << noCount;
    // This overload takes a single mechanism by value and looks up its name.
    EXPECT_EQ("X CK_MECHANISM_TYPE [CKM_BATON_WRAP]\n",
              traceOf([] { Log::logCK_MECHANISM_TYPE("X", 0x1036); }));
}

TEST_F(LogDumpsTest, AttributeValuesAreReadOnlyWhenLongEnough) {
    // Numbers, classes and key types are decoded only from a value of full width: 2048 in eight
    // bytes prints as 2048, while four bytes come out as plain hexadecimal, 00080000, because
    // reading a CK_ULONG there would run past the buffer. Dates follow the same rule, eight bytes
    // for year, month and day or else hexadecimal. CKA_SIGN has a non-null pointer but length 0
    // and prints as nullptr. CKA_VALUE_BITS holds a number yet is dumped byte by byte, and a type
    // without a known name never shows its value.
    const struct {
        CK_ATTRIBUTE_TYPE type;
        std::vector<unsigned char> bytes;
        const char* text;
    } cases[] = {
        {CKA_TOKEN, {1}, "Type [CKA_TOKEN], Length [0x1], Value [1]"},
        {CKA_SIGN, {}, "Type [CKA_SIGN], Length [00], Value [nullptr]"},
        {CKA_MODULUS_BITS, bytesOf(2048), "Type [CKA_MODULUS_BITS], Length [0x8], Value [2048]"},
        {CKA_MODULUS_BITS,
         {0x00, 0x08, 0x00, 0x00},
         "Type [CKA_MODULUS_BITS], Length [0x4], Value [00080000]"},
        {CKA_CLASS, bytesOf(CKO_PRIVATE_KEY), "Type [CKA_CLASS], Length [0x8], Value [CKO_PRIVATE_KEY]"},
        {CKA_CLASS, {3}, "Type [CKA_CLASS], Length [0x1], Value [03]"},
        {CKA_KEY_TYPE, bytesOf(CKK_RSA), "Type [CKA_KEY_TYPE], Length [0x8], Value [CKK_RSA]"},
        {CKA_CERTIFICATE_TYPE, bytesOf(CKC_X_509),
         "Type [CKA_CERTIFICATE_TYPE], Length [0x8], Value [CKC_X_509]"},
        {CKA_START_DATE,
         {'2', '0', '2', '4', '0', '1', '3', '1'},
         "Type [CKA_START_DATE], Length [0x8], Value [Year [32303234], Month [3031], Day [3331]]"},
        {CKA_END_DATE, {'2', '0'}, "Type [CKA_END_DATE], Length [0x2], Value [3230]"},
        {CKA_LABEL, {'a', 'b'}, "Type [CKA_LABEL], Length [0x2], Value [6162]"},
        {CKA_VALUE_BITS, bytesOf(1), "Type [CKA_VALUE_BITS], Length [0x8], Value [0100000000000000]"},
        {CKA_TRUSTED, {1}, "Type [TYPE NOT KNOWN [0x86]], Length [0x1], Value [UNPREDICTABLE VALUE]"},
    };
    for (const auto& row : cases) {
        EXPECT_EQ(row.text, attributeText(row.type, row.bytes));
    }
}

TEST_F(LogDumpsTest, AttributesWithoutValueOrLength) {
    std::string out;
    // The length of 4 must not lead to a read, as there is no value behind it. For an unknown type
    // the text is "null", not the "nullptr" seen with CKA_SIGN.
    const CK_ATTRIBUTE unknownValue{0x86, nullptr, 4};
    Log::CK_ATTRIBUTEToString(&unknownValue, out);
    EXPECT_EQ("Type [TYPE NOT KNOWN [0x86]], Length [0x4], Value [null]", out);

    // The unavailable mark has all bits set, so it prints as -1. Taken as a size it would cover
    // the whole address space.
    const CK_ATTRIBUTE unavailable{CKA_LABEL, nullptr, CK_UNAVAILABLE_INFORMATION};
    Log::CK_ATTRIBUTEToString(&unavailable, out);
    EXPECT_EQ("Type [CKA_LABEL], Length [-1], Value [UNKNOWN]", out);

    // A null attribute leaves the string untouched, so the text of the previous call is still
    // there. The earlier calls replaced the string rather than adding to it.
    Log::CK_ATTRIBUTEToString(nullptr, out);
    EXPECT_EQ("Type [CKA_LABEL], Length [-1], Value [UNKNOWN]", out);
}

TEST_F(LogDumpsTest, TemplateShowsOneLinePerAttribute) {
    CK_BBOOL yes = CK_TRUE;
    CK_OBJECT_CLASS certificate = CKO_CERTIFICATE;
    CK_ATTRIBUTE attributes[] = {{CKA_TOKEN, &yes, sizeof yes},
                                 {CKA_CLASS, &certificate, sizeof certificate}};
    const std::string lines = traceOf([&] { Log::logCK_ATTRIBUTE_PTR("C_FindObjectsInit", attributes, 2); });
    // The first line carries the template's address, so its fixed start of 32 characters and fixed
    // end of 13 are compared separately. The attribute lines follow after the line break.
    const std::string head = lines.substr(0, lines.find('\n'));
    EXPECT_EQ("C_FindObjectsInit - pTemplate[0x", head.substr(0, 32));
    EXPECT_EQ("], ulCount[2]", head.substr(head.size() - 13));
    EXPECT_EQ(
        "C_FindObjectsInit Attribute [#0] [Type [CKA_TOKEN], Length [0x1], Value [1]]\n"
        "C_FindObjectsInit Attribute [#1] [Type [CKA_CLASS], Length [0x8], Value [CKO_CERTIFICATE]]\n",
        lines.substr(head.size() + 1));
    // The count of 3 is printed as given, but with no template there must be no attribute lines.
    EXPECT_EQ("C_FindObjectsInit - pTemplate[00], ulCount[3]\n",
              traceOf([] { Log::logCK_ATTRIBUTE_PTR("C_FindObjectsInit", nullptr, 3); }));
}

TEST_F(LogDumpsTest, BuffersShowTheirLengthInBytes) {
    const ExactBuffer buffer({0x0A, 0xFF});
    EXPECT_EQ("C_Verify pData size:[2] buffer:[0AFF]\n",
              traceOf([&] { Log::logCK_UTF8CHAR_PTR("C_Verify pData", buffer.data(), 2); }));
    // A length of 0 prints nullptr even for a valid pointer, whereas a null pointer gets a line of
    // its own form and its length is left out.
    EXPECT_EQ("C_Verify pData size:[0] buffer:[nullptr]\n",
              traceOf([&] { Log::logCK_UTF8CHAR_PTR("C_Verify pData", buffer.data(), 0); }));
    EXPECT_EQ("C_Verify pData == nullptr\n",
              traceOf([] { Log::logCK_UTF8CHAR_PTR("C_Verify pData", nullptr, 2); }));
}

TEST_F(LogDumpsTest, StructureDumpsShowNullAsNullptr) {
    // All seven dumps run inside one capture, so the expected text is their lines in call order.
    // The mechanism is the exception: it prints empty brackets.
    EXPECT_EQ(
        "X CK_C_INITIALIZE_ARGS CreateMutex [nullptr], DestroyMutex [nullptr], LockMutex [nullptr], "
        "UnlockMutex "
        "[nullptr], flags [nullptr], pReserved [nullptr]\n"
        "X CK_INFO [nullptr]\nX CK_SLOT_INFO_PTR [nullptr]\nX CK_TOKEN_INFO_PTR [nullptr]\n"
        "X CK_MECHANISM_INFO [nullptr]\nX CK_SESSION_INFO [nullptr]\nX CK_MECHANISM_PTR []\n",
        traceOf([] {
            Log::logCK_C_INITIALIZE_ARGS_PTR("X", nullptr);
            Log::logCK_INFO("X", nullptr);
            Log::logCK_SLOT_INFO_PTR("X", nullptr);
            Log::logCK_TOKEN_INFO_PTR("X", nullptr);
            Log::logCK_MECHANISM_INFO_PTR("X", nullptr);
            Log::logCK_SESSION_INFO_PTR("X", nullptr);
            Log::logCK_MECHANISM_PTR("X", nullptr);
        }));
}

TEST_F(LogDumpsTest, StructureDumpsShowTheirFields) {
    // The structure exists but its pointers are null, which prints as 00; the word nullptr is kept
    // for a missing structure.
    CK_C_INITIALIZE_ARGS args{};
    args.flags = CKF_OS_LOCKING_OK;
    EXPECT_EQ(
        "X CK_C_INITIALIZE_ARGS CreateMutex [00], DestroyMutex [00], LockMutex [00], UnlockMutex [00], flags "
        "[0x2], pReserved [00]\n",
        traceOf([&] { Log::logCK_C_INITIALIZE_ARGS_PTR("X", &args); }));

    CK_SLOT_INFO slot{};
    // These fields have a fixed width and no terminating zero, so each is dumped to its full size:
    // 64 spaces become "20" written 64 times.
    std::memset(slot.slotDescription, ' ', sizeof slot.slotDescription);
    std::memset(slot.manufacturerID, 'A', sizeof slot.manufacturerID);
    slot.flags = CKF_TOKEN_PRESENT | CKF_HW_SLOT;
    // Each half of a version is printed on its own, and a zero loses the 0x prefix: {1, 2} gives
    // 0x1.0x2, the untouched firmware version 00.00.
    slot.hardwareVersion = CK_VERSION{1, 2};
    EXPECT_EQ("X CK_SLOT_INFO_PTR slotDescription [" + repeated("20", 64) + "], manufacturerID [" +
                  repeated("41", 32) +
                  "], flags [CKF_TOKEN_PRESENT | CKF_HW_SLOT], hardwareVersion [0x1.0x2], firmwareVersion "
                  "[00.00]\n",
              traceOf([&] { Log::logCK_SLOT_INFO_PTR("X", &slot); }));

    EXPECT_EQ("X CK_FLAGS [CKF_SERIAL_SESSION]\nX CK_USER_TYPE [CKU_USER]\n", traceOf([] {
                  Log::logSessionFlags("X", CKF_SERIAL_SESSION);
                  Log::logCK_USER_TYPE("X", CKU_USER);
              }));
}

TEST_F(LogDumpsTest, TokenInformationShowsEveryField) {
    CK_TOKEN_INFO token{};
    // Every text field gets its own letter and every number its own value from 1 to 10, so two
    // fields swapped in the dump would show up.
    std::memset(token.label, 'L', sizeof token.label);
    std::memset(token.manufacturerID, 'M', sizeof token.manufacturerID);
    std::memset(token.model, 'D', sizeof token.model);
    std::memset(token.serialNumber, 'S', sizeof token.serialNumber);
    std::memset(token.utcTime, '0', sizeof token.utcTime);
    // Token flags are printed as one number in lower-case hexadecimal, unlike the slot flags,
    // which are spelled out by name.
    token.flags = 0x40D;
    token.ulMaxSessionCount = 1;
    token.ulSessionCount = 2;
    token.ulMaxRwSessionCount = 3;
    token.ulRwSessionCount = 4;
    token.ulMaxPinLen = 5;
    token.ulMinPinLen = 6;
    token.ulTotalPublicMemory = 7;
    token.ulFreePublicMemory = 8;
    token.ulTotalPrivateMemory = 9;
    token.ulFreePrivateMemory = 10;
    token.hardwareVersion = CK_VERSION{1, 0};
    token.firmwareVersion = CK_VERSION{2, 0};
    const std::string line = traceOf([&] { Log::logCK_TOKEN_INFO_PTR("X", &token); });
    // Drops what precedes the label, which is not compared here. If the label were missing, substr
    // would throw and the test would fail.
    const std::string fields = line.substr(line.find("], label"));
    // The dump's line has a run of nine blanks in three places, and the expected text must
    // reproduce each of them.
    const std::string blanks(9, ' ');
    EXPECT_EQ("], label [" + repeated("4C", 32) + "], manufacturerID [" + repeated("4D", 32) + "], model [" +
                  repeated("44", 16) + "], serialNumber [" + repeated("53", 16) +
                  "], flags [0x40d], ulMaxSessionCount [0x1], ulSessionCount [0x2]," + blanks +
                  "ulMaxRwSessionCount [0x3], ulRwSessionCount [0x4], ulMaxPinLen [0x5], ulMinPinLen [0x6], "
                  "ulTotalPublicMemory [0x7]," +
                  blanks +
                  "ulFreePublicMemory <0x8> - ulTotalPrivateMemory <0x9> - ulFreePrivateMemory <0xa> - "
                  "hardwareVersion <0x1.00> -" +
                  blanks + "firmwareVersion [0x2.00], utcTime [" + repeated("30", 16) + "]\n",
              fields);
}

}  // namespace
