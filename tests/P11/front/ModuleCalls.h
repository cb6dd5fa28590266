#pragma once

#include <gtest/gtest.h>
#include <p11-kit/pkcs11.h>

#include <vector>

#include "P11/front/LibraryExports.h"
#include "tests/P11/token/TextFields.h"

// The library initialised for the object's lifetime. Module state lasts as long as the process, so
// every test leaves the library finalised.
class InitializedLibrary {
public:
    InitializedLibrary() { EXPECT_EQ(CKR_OK, C_Initialize(nullptr)); }
    ~InitializedLibrary() { C_Finalize(nullptr); }
    InitializedLibrary(const InitializedLibrary&) = delete;
    InitializedLibrary& operator=(const InitializedLibrary&) = delete;
};

// The slot list by the two-call protocol.
inline std::vector<CK_SLOT_ID> slotList(CK_BBOOL tokenPresent = CK_FALSE) {
    CK_ULONG count = 0;
    EXPECT_EQ(CKR_OK, C_GetSlotList(tokenPresent, nullptr, &count));
    std::vector<CK_SLOT_ID> slots(count);
    EXPECT_EQ(CKR_OK, C_GetSlotList(tokenPresent, slots.data(), &count));
    slots.resize(count);
    return slots;
}

inline CK_SESSION_HANDLE openSession(CK_SLOT_ID slotID, CK_FLAGS flags) {
    CK_SESSION_HANDLE hSession = 0;
    EXPECT_EQ(CKR_OK, C_OpenSession(slotID, flags, nullptr, nullptr, &hSession));
    return hSession;
}

constexpr CK_FLAGS readWrite = CKF_SERIAL_SESSION | CKF_RW_SESSION;
constexpr CK_FLAGS readOnly = CKF_SERIAL_SESSION;
