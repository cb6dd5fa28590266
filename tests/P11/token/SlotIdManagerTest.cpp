/*
 * Checks that slot identifiers are handed out from the lowest free number and that only issued
 * ones can be released.
 */
#include <gtest/gtest.h>

#include "P11/token/SlotIdManager.h"

TEST(SlotIdManager, HandsOutTheLowestFreeIdentifier) {
    pkcs11::SlotIdManager manager;
    EXPECT_FALSE(manager.isSlotHandle(0));
    EXPECT_EQ(0u, manager.getNextFreeId());
    EXPECT_EQ(1u, manager.getNextFreeId());
    EXPECT_EQ(2u, manager.getNextFreeId());
    manager.releaseId(1);
    manager.releaseId(0);
    // A released identifier is still a slot handle, merely a free one.
    EXPECT_TRUE(manager.isFreeSlotHandle(0));
    EXPECT_TRUE(manager.isSlotHandle(0));
    EXPECT_FALSE(manager.isFreeSlotHandle(2));
    // The order of release does not matter: 0 comes before 1, and then 3, because 2 is still
    // taken.
    EXPECT_EQ(0u, manager.getNextFreeId());
    EXPECT_EQ(1u, manager.getNextFreeId());
    EXPECT_EQ(3u, manager.getNextFreeId());
}

TEST(SlotIdManager, IgnoresIdentifiersItNeverHandedOut) {
    pkcs11::SlotIdManager manager;
    manager.releaseId(5);
    manager.releaseId(~CK_SLOT_ID(0));
    EXPECT_FALSE(manager.isFreeSlotHandle(5));
    EXPECT_FALSE(manager.isSlotHandle(5));
    EXPECT_EQ(0u, manager.getNextFreeId());
}
