/*
 * Checks Rv, which wraps a PKCS#11 return value: its description, its comparisons, and check(),
 * which throws RvException when the value is not the expected one. The exception message is built
 * from the descriptions of both values, so a change of wording in the table also changes error
 * texts.
 */
#include <gtest/gtest.h>

#include <string>

#include "P11/trace/Rv.h"
#include "P11/trace/RvException.h"

using pkcs11::Rv;
using pkcs11::RvException;

// Wording is pinned as the table has it, including leftover underscores such as "ATTRIBUTE
// READ_ONLY". Values without an entry share one text.
TEST(Rv, DescribesItselfFromTheTable) {
    const struct {
        CK_RV rv;
        const char* description;
    } cases[] = {
        {CKR_OK, "OK"},
        {CKR_CRYPTOKI_ALREADY_INITIALIZED, "CRYPTOKI ALREADY INITIALIZED"},
        {CKR_SESSION_READ_ONLY_EXISTS, "SESSION READ ONLY EXISTS"},
        {CKR_ATTRIBUTE_READ_ONLY, "ATTRIBUTE READ_ONLY"},
        {CKR_PIN_LEN_RANGE, "PIN LEN_RANGE"},
        {CKR_VENDOR_DEFINED, "VENDOR DEFINED"},
        {0x42, "UNKNOWN ERROR!"},
        {0x130, "UNKNOWN ERROR!"},
        {0x200, "UNKNOWN ERROR!"},
    };
    for (const auto& row : cases) {
        EXPECT_EQ(row.description, Rv(row.rv).toString()) << std::hex << row.rv;
    }
}

TEST(Rv, DescriptionsTableIsInAscendingOrder) {
    // Starts at 1 so that each entry has a predecessor. The strict comparison rejects duplicates
    // as well as wrong order.
    for (std::size_t index = 1; index < pkcs11::ckr_descriptions.size(); ++index) {
        EXPECT_LT(pkcs11::ckr_descriptions[index - 1].first, pkcs11::ckr_descriptions[index].first) << index;
    }
}

TEST(Rv, ComparesWithValuesAndOtherRvs) {
    Rv rv(CKR_GENERAL_ERROR);
    EXPECT_EQ(CKR_GENERAL_ERROR, rv.getRv());
    EXPECT_EQ(CKR_GENERAL_ERROR, static_cast<unsigned long>(rv));
    EXPECT_TRUE(rv == CKR_GENERAL_ERROR);
    EXPECT_TRUE(rv == Rv(CKR_GENERAL_ERROR));
    EXPECT_TRUE(rv != CKR_OK);
    EXPECT_TRUE(rv != Rv(CKR_OK));
    EXPECT_TRUE(rv.equal(CKR_GENERAL_ERROR));
    EXPECT_FALSE(rv.equal(Rv(CKR_OK)));

    rv = CKR_OK;
    EXPECT_TRUE(rv == CKR_OK);
    rv = Rv(CKR_ARGUMENTS_BAD);
    EXPECT_TRUE(rv == CKR_ARGUMENTS_BAD);
}

TEST(Rv, CheckPassesOnTheExpectedValueAndThrowsOtherwise) {
    EXPECT_NO_THROW(Rv(CKR_OK).check(CKR_OK));
    EXPECT_NO_THROW(Rv(CKR_OK).check("C_Sign", CKR_OK));

    try {
        Rv(CKR_GENERAL_ERROR).check("C_Sign", CKR_OK);
        // FAIL() returns from the test instead of throwing, so the handler below cannot swallow
        // it.
        FAIL() << "no exception";
    } catch (const RvException& e) {
        EXPECT_EQ(CKR_GENERAL_ERROR, e.getError());
        EXPECT_EQ("C_Sign: 'GENERAL ERROR' instead of 'OK'", e.message());
        // The text is available through message(), while what() stays empty.
        EXPECT_STREQ("", e.what());
    }
    try {
        Rv(0x42).check(CKR_ARGUMENTS_BAD);
        FAIL() << "no exception";
    } catch (const RvException& e) {
        EXPECT_EQ(0x42u, e.getError());
        // Without a function name the message still begins with the separator.
        EXPECT_EQ(": 'UNKNOWN ERROR!' instead of 'ARGUMENTS BAD'", e.message());
    }
}
