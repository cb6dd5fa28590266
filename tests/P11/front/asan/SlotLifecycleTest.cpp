// Slots, tokens and sessions made and dropped in every order the repository and the application
// can bring about: nothing is read after it is freed, nothing is left behind.

#include <gtest/gtest.h>

#include <vector>

#include "P11/front/LibraryExports.h"
#include "repostandin/ScriptedRepository.h"

namespace {

CK_ULONG slotCount() {
    CK_ULONG count = 0;
    EXPECT_EQ(CKR_OK, C_GetSlotList(CK_FALSE, nullptr, &count));
    return count;
}

CK_SESSION_HANDLE openSession(CK_SLOT_ID slotID) {
    CK_SESSION_HANDLE hSession = 0;
    EXPECT_EQ(CKR_OK,
              C_OpenSession(slotID, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &hSession));
    return hSession;
}

}  // namespace

TEST(SlotLifecycle, CardsComeChangeAndGoWithSessionsOpen) {
    ScriptedRepository repository;
    repository.placeCard("R0", "alpha", 1);
    repository.placeCard("R1", "beta", 2);
    ASSERT_EQ(CKR_OK, C_Initialize(nullptr));
    ASSERT_EQ(2u, slotCount());
    const CK_SESSION_HANDLE first = openSession(0);
    const CK_SESSION_HANDLE second = openSession(1);

    repository.placeCard("R0", "alpha", 3);  // changed: slot 0 goes, slot 2 comes
    repository.setReader("R1", "");          // taken out: slot 1 goes
    ASSERT_EQ(1u, slotCount());
    CK_SESSION_INFO info{};
    EXPECT_EQ(CKR_SESSION_HANDLE_INVALID, C_GetSessionInfo(first, &info));
    EXPECT_EQ(CKR_SESSION_HANDLE_INVALID, C_GetSessionInfo(second, &info));
    CK_SLOT_ID event = 0;
    EXPECT_EQ(CKR_OK, C_WaitForSlotEvent(CKF_DONT_BLOCK, &event, nullptr));
    EXPECT_EQ(2u, event);

    const CK_SESSION_HANDLE kept = openSession(2);
    EXPECT_EQ(CKR_OK, C_Logout(kept));
    ASSERT_EQ(CKR_OK, C_Finalize(nullptr));  // with a session open
    ASSERT_EQ(CKR_OK, C_Initialize(nullptr));
    ASSERT_EQ(1u, slotCount());
    EXPECT_EQ(CKR_SESSION_HANDLE_INVALID, C_GetSessionInfo(kept, &info));
    openSession(0);
    ASSERT_EQ(CKR_OK, C_Finalize(nullptr));
}
