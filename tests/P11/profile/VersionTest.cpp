/*
 * Checks that a Version renders its minor number with at least two digits, and that copies and
 * assignments hold a CK_VERSION of their own.
 */
#include <gtest/gtest.h>

#include "P11/profile/Version.h"

using pkcs11::Version;

TEST(Version, MinorTakesTwoDigitsBelowAHundred) {
    const struct {
        unsigned char major;
        unsigned char minor;
        const char* text;
    } cases[]{{2, 1, "2.01"}, {2, 20, "2.20"}, {1, 100, "1.100"}, {0, 0, "0.00"}, {255, 255, "255.255"}};
    for (const auto& c : cases) {
        EXPECT_EQ(Version(c.major, c.minor).toString(), c.text);
    }
    EXPECT_EQ(Version().toString(), "0.00");
    EXPECT_EQ(Version(CK_VERSION{3, 7}).toString(), "3.07");
}

TEST(Version, CopiesNeverShareTheirVersion) {
    const Version original(2, 1);
    Version copy(original);
    // The pointer conversion writes into the object itself, so a structure shared by both objects
    // would change the original's text too.
    static_cast<CK_VERSION*>(copy)->major = 9;
    EXPECT_EQ(original.toString(), "2.01");
    EXPECT_EQ(copy.toString(), "9.01");

    Version assigned;
    assigned = original;
    static_cast<CK_VERSION*>(assigned)->minor = 5;
    EXPECT_EQ(original.toString(), "2.01");
    EXPECT_EQ(static_cast<CK_VERSION>(assigned).minor, 5);
}
