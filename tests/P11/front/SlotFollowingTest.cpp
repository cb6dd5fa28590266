// Slots follow the server's cards as they come, change and go.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <vector>

#include "CardRepository.h"
#include "ModuleCalls.h"
#include "P11/device/DeviceMonitor.h"
#include "P11/front/Globals.h"

namespace {

// Drives the exported slot and session functions while the cards behind a test server change, and
// checks which slot identifiers and session handles stay valid. The constructor body puts card
// "alpha", counter 5, in the first reader after both members are built, so each test first asserts
// the list {0} or builds on that card. A test then alters the repository, the run file or the
// server process and asks for the slot list again. The old slot and its session are checked after
// that new list.
class SlotsFollowCards : public testing::Test {
protected:
    SlotsFollowCards() {
        repository.addCard("alpha", 5);
        repository.placeCard(CardRepository::reader0, "alpha");
    }

    static CK_RV slotInfo(CK_SLOT_ID slotID) {
        CK_SLOT_INFO info{};
        return C_GetSlotInfo(slotID, &info);
    }

    static CK_RV sessionState(CK_SESSION_HANDLE hSession) {
        CK_SESSION_INFO info{};
        return C_GetSessionInfo(hSession, &info);
    }

    // Declared before the library so that it is built first and destroyed last.
    CardRepository repository;
    InitializedLibrary library;
};

TEST_F(SlotsFollowCards, RunFileRemovedRemovesEverySlot) {
    ASSERT_EQ(std::vector<CK_SLOT_ID>{0}, slotList());
    const CK_SESSION_HANDLE h = openSession(0, readWrite);
    std::filesystem::remove(repository.server.runFile());
    EXPECT_TRUE(slotList().empty());
    EXPECT_EQ(CKR_SESSION_HANDLE_INVALID, sessionState(h));
    EXPECT_EQ(CKR_SLOT_ID_INVALID, slotInfo(0));
}

TEST_F(SlotsFollowCards, AChangedCounterGivesANewSlot) {
    ASSERT_EQ(std::vector<CK_SLOT_ID>{0}, slotList());
    const CK_SESSION_HANDLE h = openSession(0, readWrite);
    repository.setCounter("alpha", 6);
    // Counter 5 became 6 with the card still in its reader, yet slot 0 goes and 1 takes its place;
    // the freed 0 is not handed out at once.
    EXPECT_EQ(std::vector<CK_SLOT_ID>{1}, slotList());
    EXPECT_EQ(CKR_SLOT_ID_INVALID, slotInfo(0));
    EXPECT_EQ(CKR_SESSION_HANDLE_INVALID, sessionState(h));
    EXPECT_EQ(CKR_OK, slotInfo(1));
}

TEST_F(SlotsFollowCards, CardsWithEqualCountersGetASlotEach) {
    repository.addCard("beta", 5);
    repository.placeCard("R1", "beta");
    EXPECT_EQ((std::vector<CK_SLOT_ID>{0, 1}), slotList());
}

TEST_F(SlotsFollowCards, ACardTakenOutLosesItsSlot) {
    repository.addCard("beta", 9);
    repository.placeCard("R1", "beta");
    ASSERT_EQ((std::vector<CK_SLOT_ID>{0, 1}), slotList());
    repository.takeOut(CardRepository::reader0);
    EXPECT_EQ(std::vector<CK_SLOT_ID>{1}, slotList());
    repository.placeCard(CardRepository::reader0, "alpha");
    EXPECT_EQ((std::vector<CK_SLOT_ID>{1, 0}), slotList()) << "the lowest free identifier, added last";
}

TEST_F(SlotsFollowCards, IdentifiersStartAtZeroAgainAfterFinalize) {
    ASSERT_EQ(std::vector<CK_SLOT_ID>{0}, slotList());
    repository.setCounter("alpha", 6);
    // Moving on to identifier 1 first matters: a list that never left 0 could not show that
    // finalizing restarts the numbering.
    ASSERT_EQ(std::vector<CK_SLOT_ID>{1}, slotList());
    ASSERT_EQ(CKR_OK, C_Finalize(nullptr));
    ASSERT_EQ(CKR_OK, C_Initialize(nullptr));
    EXPECT_EQ(std::vector<CK_SLOT_ID>{0}, slotList());
}

TEST_F(SlotsFollowCards, ARunFileLeftByAKilledServerFailsThePollFast) {
    ASSERT_EQ(std::vector<CK_SLOT_ID>{0}, slotList());
    // Replies could take a minute; only the bound on sending keeps the poll short.
    RepoClientLimits limits = pkcs11::DeviceMonitor::defaultPollLimits();
    limits.requestTimeout = std::chrono::seconds(60);
    Globals::current().getDeviceMonitor()->setPollLimits(limits);
    repository.server.process().signal(SIGKILL);
    ASSERT_TRUE(repository.server.process().waitForExit());
    // Makes sure the stale file is what gets tested, since a missing one already empties the list.
    ASSERT_TRUE(std::filesystem::exists(repository.server.runFile()));

    const auto start = std::chrono::steady_clock::now();
    // Starts at 5 so that the 0 expected below must have been written by the call.
    CK_ULONG count = 5;
    EXPECT_EQ(CKR_OK, C_GetSlotList(CK_FALSE, nullptr, &count));
    EXPECT_EQ(0u, count);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    Globals::current().getDeviceMonitor()->setPollLimits(pkcs11::DeviceMonitor::defaultPollLimits());
}

}  // namespace
