/*
 * Runs device error codes through Token::checkException, each wrapped in a DeviceException, and
 * compares the CK_RV that comes back. Several codes share one answer, and a code without a
 * mapping, such as 0, gives CKR_GENERAL_ERROR.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "P11/device/DeviceException.h"
#include "P11/token/Token.h"

TEST(Token, CheckExceptionMapsDeviceCodes) {
    const struct {
        // Needs 64 bits to tell 0x80100001 as the positive 2148532225 from its sign-extended form,
        // -2146435071, which has no mapping.
        std::int64_t code;
        CK_RV rv;
    } cases[] = {
        {0x8010000C, CKR_DEVICE_REMOVED},
        {0x80100001, CKR_FUNCTION_FAILED},
        {0x8010001F, CKR_FUNCTION_FAILED},
        {0x80100002, CKR_FUNCTION_CANCELED},
        {0x8010000A, CKR_FUNCTION_CANCELED},
        {0x8010006E, CKR_FUNCTION_CANCELED},
        {0x80100004, CKR_ARGUMENTS_BAD},
        {0x80100006, CKR_DEVICE_MEMORY},
        {0x80100023, CKR_DEVICE_MEMORY},
        {0x80100024, CKR_DEVICE_MEMORY},
        {0x80100027, CKR_DEVICE_MEMORY},
        {0x8010002D, CKR_DEVICE_MEMORY},
        {0x8010002A, CKR_PIN_INVALID},
        {0x8010006B, CKR_PIN_INCORRECT},
        {0x8010006C, CKR_PIN_LOCKED},
        {0x8010006F, CKR_USER_NOT_LOGGED_IN},
        // Sign-extended, the code is another one.
        {static_cast<std::int64_t>(0xFFFFFFFF80100001), CKR_GENERAL_ERROR},
        {0, CKR_GENERAL_ERROR},
    };
    for (const auto& row : cases) {
        EXPECT_EQ(row.rv, pkcs11::Token::checkException(pkcs11::DeviceException(row.code)))
            << std::hex << row.code;
    }
}
