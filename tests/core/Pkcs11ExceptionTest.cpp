/*
 * Pins what a catch site can rely on: a PKCS#11 error caught as std::exception still gives up its
 * return value through dynamic_cast, and messages survive access through base classes.
 */
#include <gtest/gtest.h>

#include "core/ArgumentOutOfRangeException.h"
#include "core/Pkcs11Exception.h"

TEST(Pkcs11Exception, CarriesItsReturnValueThroughStdException) {
    try {
        throw pkcs11::Pkcs11Exception(0xB3);
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "");
        const auto* carried = dynamic_cast<const pkcs11::Pkcs11Exception*>(&e);
        ASSERT_NE(carried, nullptr);
        EXPECT_EQ(carried->getError(), 0xB3u);
    }

    const pkcs11::Pkcs11Exception withMessage("slot gone", CKR_SLOT_ID_INVALID);
    EXPECT_STREQ(withMessage.what(), "slot gone");
    EXPECT_EQ(withMessage.getError(), static_cast<CK_RV>(CKR_SLOT_ID_INVALID));
}

TEST(CoreExceptions, MessagesAndHierarchy) {
    // A null message must read as empty text.
    const core::ArgumentOutOfRangeException nullMessage(nullptr);
    EXPECT_STREQ(nullMessage.what(), "");
    const core::Exception& asCore = nullMessage;
    EXPECT_STREQ(asCore.what(), "");
    // Binding the temporary to a const reference keeps it alive until the test ends.
    const std::runtime_error& asRuntime = core::Exception("boom");
    EXPECT_STREQ(asRuntime.what(), "boom");
}
