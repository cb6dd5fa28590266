// Slots over devices made here, without a repository: the run file exists, which is all a token
// asks of the repository while it is built.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "P11/device/Device.h"
#include "P11/device/DeviceException.h"
#include "P11/profile/ProfileTavrel.h"
#include "P11/token/Pkcs11CommonDefinitions.h"
#include "P11/token/Session.h"
#include "P11/token/Slot.h"
#include "P11/token/SlotIdManager.h"
#include "P11/trace/Log.h"
#include "RepoClient/CardData.h"
#include "TextFields.h"
#include "core/u1Array.h"
#include "repostandin/CardNodes.h"
#include "repostandin/TempHome.h"
#include "tests/P11/trace/ScopedModuleLogging.h"

namespace {

using pkcs11::Pkcs11CommonDefinitions;

// Makes a record with one key from a card node. The account identifier is the part that tests
// vary, because the token's serial number is taken from it.
CardData cardRecord(const std::string& accountId) {
    nlohmann::json card =
        CardNodes::card("u", "/providers/P", nlohmann::json::array({CardNodes::key("01", 2048, 3)}), 42);
    card["accountData"]["accountId"] = accountId;
    CardData record;
    record.path = "/cards/u";
    EXPECT_TRUE(record.assign({{"data", card}}));
    return record;
}

// A token whose role, once `meanwhile` is set, is changed by it right after the next read: what a
// call on another thread may do between a reader's read of the role and what the reader does next.
class RoleChangedAfterRead : public pkcs11::Token {
public:
    using Token::Token;
    // Returns the role as it was before the action ran, so the caller carries on with a value that
    // may be out of date.
    CK_ULONG getLoggedRole() const override {
        const CK_ULONG role = Token::getLoggedRole();
        // The member is emptied before the action is called, so a role read made by the action
        // itself does not start it again. An empty member also tells the test that the read took
        // place.
        if (meanwhile) std::exchange(meanwhile, nullptr)();
        return role;
    }
    // Mutable because getLoggedRole is const and still has to clear it.
    mutable std::function<void()> meanwhile;
};

class SlotTest : public testing::Test {
protected:
    // The run file has to be in place before the first slot is made, since a token built without
    // it has zero information.
    SlotTest() { home.writeRunFile(::getpid(), 1, 2); }

    std::shared_ptr<pkcs11::Slot> makeSlot(const std::string& reader,
                                           const CardData& card = cardRecord("acc")) {
        auto slot = std::make_shared<pkcs11::Slot>(std::make_shared<pkcs11::Device>(reader, card), manager,
                                                   slotMutex);
        // This puts the token into the slot; a test that needs a token of its own class calls
        // addToken instead.
        slot->refreshSlot();
        return slot;
    }

    TempHome home;
    // Each test gets a new fixture and with it a new manager, so the first slot a test makes has
    // identifier 0.
    std::shared_ptr<pkcs11::SlotIdManager> manager = std::make_shared<pkcs11::SlotIdManager>();
    // A boost::mutex cannot be copied, so the slots refer to this one. They are locals of the test
    // bodies and are gone before the fixture is destroyed.
    boost::mutex slotMutex;
};

TEST_F(SlotTest, SlotInfoNamesTheReaderAndTheIdentifier) {
    // Identifiers 0 to 2 taken, so the slot gets 3.
    for (int taken = 0; taken < 3; ++taken) manager->getNextFreeId();
    const std::string longName(70, 'n');
    // The description is the reader's name without trailing white space, then a blank and the
    // identifier. A name of 70 characters fills all 64 bytes, and the identifier is cut off.
    const struct {
        std::string reader;
        std::string description;
    } cases[] = {
        {"R", padded("R 3", 64)},
        {"Reader  ", padded("Reader 3", 64)},
        {"Reader\n", padded("Reader 3", 64)},
        {longName, longName.substr(0, 64)},
    };
    for (const auto& row : cases) {
        const auto slot = makeSlot(row.reader);
        // Every row gets 3 again, because the slot of the row before gave its identifier back when
        // it was destroyed at the end of the loop body.
        ASSERT_EQ(3u, slot->getSlotId());
        CK_SLOT_INFO info;
        // The filler makes a field that getSlotInfo fails to write stand out.
        std::memset(&info, 0xAB, sizeof info);
        slot->getSlotInfo(3, &info);
        EXPECT_EQ(row.description, textOf(info.slotDescription)) << row.reader;
        EXPECT_EQ(padded("Halvenor S.A.", 32), textOf(info.manufacturerID));
        EXPECT_EQ(CKF_TOKEN_PRESENT | CKF_REMOVABLE_DEVICE | CKF_HW_SLOT, info.flags);
        // The four numbers are unsigned bytes added as int, so a sum of zero means that each is
        // zero.
        EXPECT_EQ(0, info.hardwareVersion.major + info.hardwareVersion.minor + info.firmwareVersion.major +
                         info.firmwareVersion.minor);
    }
}

TEST_F(SlotTest, EventQueueHoldsEachIdentifierOnce) {
    const auto slot = makeSlot("R");
    slot->setEvent(slot->getSlotId());
    // firstChangedSlot only looks at the queue, so the same identifier is still there for
    // getEvent, which takes it out. An empty queue answers with invalidSlotId.
    EXPECT_EQ(0u, slot->firstChangedSlot(false));
    EXPECT_EQ(0u, slot->getEvent());
    EXPECT_EQ(Pkcs11CommonDefinitions::invalidSlotId, slot->getEvent());

    const auto kept = makeSlot("S");
    // Removing the token marks the slot as changed. Its identifier comes out once, and the next
    // call finds the queue empty.
    kept->deleteTokens();
    EXPECT_EQ(1u, kept->getEvent());
    EXPECT_EQ(Pkcs11CommonDefinitions::invalidSlotId, kept->getEvent());

    slot->deleteTokens();
    EXPECT_EQ(0u, slot->getEvent()) << "taken out before the token went, so queued again";
    EXPECT_FALSE(slot->getToken(0));
}

TEST_F(SlotTest, TokenInformationComesFromTheCardRecord) {
    // The serial number is the account identifier cut or padded to 16 bytes: 20 letters lose their
    // last four. An empty identifier is replaced by a fixed text that is exactly 16 bytes long.
    const struct {
        std::string accountId;
        std::string serialNumber;
    } cases[] = {
        {"ABCDEFGHIJKLMNOPQRST", "ABCDEFGHIJKLMNOP"},
        {"ABC12", padded("ABC12", 16)},
        {"", "**** NO SAM ****"},
    };
    for (const auto& row : cases) {
        const auto slot = makeSlot("R", cardRecord(row.accountId));
        const auto token = slot->getToken(slot->getSlotId());
        ASSERT_TRUE(token);
        const CK_TOKEN_INFO info = token->getTokenInfo();
        EXPECT_EQ(row.serialNumber, textOf(info.serialNumber));
        EXPECT_EQ(padded("Tavrel Token", 32), textOf(info.label));
        EXPECT_EQ(padded("Halvenor S.A.", 32), textOf(info.manufacturerID));
        EXPECT_EQ(padded("Quillora", 16), textOf(info.model));
        // CKF_LOGIN_REQUIRED is absent because a newly built token starts with the user logged in.
        EXPECT_EQ(CKF_TOKEN_INITIALIZED | CKF_USER_PIN_INITIALIZED | CKF_WRITE_PROTECTED, info.flags);
        EXPECT_EQ(16u, info.ulMaxPinLen);
        EXPECT_EQ(6u, info.ulMinPinLen);
        EXPECT_EQ(0u, info.ulMaxSessionCount + info.ulMaxRwSessionCount + info.ulRwSessionCount);
        for (const CK_ULONG memory : {info.ulTotalPublicMemory, info.ulFreePublicMemory,
                                      info.ulTotalPrivateMemory, info.ulFreePrivateMemory}) {
            EXPECT_EQ(CK_UNAVAILABLE_INFORMATION, memory);
        }
        EXPECT_EQ(std::string(16, '\0'), textOf(info.utcTime));
    }
}

TEST_F(SlotTest, TokenBuiltWithoutARunFileHasZeroInformation) {
    // The fixture has already written the file, so it is removed before the slot builds its token.
    std::filesystem::remove(home.runFilePath());
    const auto slot = makeSlot("R");
    const auto token = slot->getToken(slot->getSlotId());
    ASSERT_TRUE(token) << "the token exists all the same";
    const CK_TOKEN_INFO info = token->getTokenInfo();
    // Every field, up to the last one: the padding after it holds no information, and a copy of the
    // structure need not carry it over.
    const std::size_t fields = offsetof(CK_TOKEN_INFO, utcTime) + sizeof info.utcTime;
    EXPECT_EQ(std::string(fields, '\0'), std::string(reinterpret_cast<const char*>(&info), fields));
    // The login flag follows the role at the time of the question, so it appears even though the
    // stored information is all zero.
    token->setLoggedRole(Pkcs11CommonDefinitions::noRole);
    EXPECT_EQ(CKF_LOGIN_REQUIRED, token->getTokenInfo().flags);
}

TEST_F(SlotTest, SessionStateFollowsTheTokensRole) {
    const auto slot = makeSlot("R");
    const auto token = slot->getToken(0);
    const CK_SESSION_HANDLE rw = slot->addSession(0, true);
    const CK_SESSION_HANDLE ro = slot->addSession(0, false);
    // The order of the rows matters. Role 7 is unknown and leaves each session's state alone: the
    // read-write one keeps the security officer state from the row before, while the read-only
    // one, which refused that row, keeps the public state from the second.
    const struct {
        CK_ULONG role;
        CK_STATE rwState;
        CK_STATE roState;  // CK_UNAVAILABLE_INFORMATION: refused with CKR_SESSION_READ_ONLY
    } cases[] = {
        {CKU_USER, CKS_RW_USER_FUNCTIONS, CKS_RO_USER_FUNCTIONS},
        {Pkcs11CommonDefinitions::noRole, CKS_RW_PUBLIC_SESSION, CKS_RO_PUBLIC_SESSION},
        {CKU_SO, CKS_RW_SO_FUNCTIONS, CK_UNAVAILABLE_INFORMATION},
        {7, CKS_RW_SO_FUNCTIONS, CKS_RO_PUBLIC_SESSION},  // another value changes nothing
    };
    for (const auto& row : cases) {
        // Only the token is told of the new role; the sessions pick it up when they are asked for
        // their state.
        token->setLoggedRole(row.role);
        EXPECT_EQ(row.rwState, slot->getSession(rw)->getState()) << row.role;
        if (row.roState == CK_UNAVAILABLE_INFORMATION) {
            try {
                slot->getSession(ro)->getState();
                ADD_FAILURE() << "a read-only session took the security officer";
            } catch (const pkcs11::Pkcs11Exception& e) {
                EXPECT_EQ(CKR_SESSION_READ_ONLY, e.getError());
            }
        } else {
            EXPECT_EQ(row.roState, slot->getSession(ro)->getState()) << row.role;
        }
    }
    EXPECT_EQ(CKF_SERIAL_SESSION | CKF_RW_SESSION, slot->getSession(rw)->getFlags());
    EXPECT_EQ(CKF_SERIAL_SESSION, slot->getSession(ro)->getFlags());
}

TEST_F(SlotTest, TokenCallRuleTurnsFailuresIntoReturnValues) {
    const auto slot = makeSlot("R");
    const auto token = slot->getToken(0);
    slot->addSession(0, true);
    // Runs the work through tokenCall and hands back the error it ends with, or CKR_OK, so each
    // kind of failure can be checked on one line.
    const auto failureOf = [&](auto&& work) {
        try {
            slot->tokenCall(*token, work);
        } catch (const pkcs11::Pkcs11Exception& e) {
            return e.getError();
        }
        return CKR_OK;
    };
    // A device error is translated by its code, another standard exception becomes
    // CKR_TOKEN_NOT_RECOGNIZED, and a Pkcs11Exception keeps its own value. If the work succeeds,
    // its result is passed through, as the 7 below shows.
    EXPECT_EQ(CKR_PIN_INCORRECT, failureOf([] { throw pkcs11::DeviceException(0x8010006B); }));
    EXPECT_EQ(CKR_TOKEN_NOT_RECOGNIZED, failureOf([] { throw std::runtime_error("x"); }));
    EXPECT_EQ(CKR_KEY_HANDLE_INVALID,
              failureOf([] { throw pkcs11::Pkcs11Exception(CKR_KEY_HANDLE_INVALID); }));
    EXPECT_EQ(7, slot->tokenCall(*token, [] { return 7; }));

    // Nobody logged in: the sessions follow the token's role when a call says so.
    const ScopedModuleLogging logging;
    // The role is set first so that the update has something to carry over; noRole appears in the
    // trace as ffffffff.
    token->setLoggedRole(Pkcs11CommonDefinitions::noRole);
    const std::string trace = traceOf([&] {
        EXPECT_EQ(CKR_USER_NOT_LOGGED_IN,
                  failureOf([] { throw pkcs11::Pkcs11Exception(CKR_USER_NOT_LOGGED_IN); }));
    });
    EXPECT_NE(std::string::npos, trace.find("Slot::updateAllSessionState to role: [ffffffff]")) << trace;
}

TEST_F(SlotTest, BuildingTheTokenWritesNoTraceLine) {
    const ScopedModuleLogging logging;
    // Declared outside the traced work, so the slot outlives it: its destruction adds nothing to
    // the trace, and its token can be checked afterwards.
    std::shared_ptr<pkcs11::Slot> slot;
    const std::string trace = traceOf([&] {
        slot = makeSlot("R");
        // This line proves that tracing was on, so a silent build cannot be mistaken for disabled
        // logging.
        Log::log("after");
    });
    ASSERT_TRUE(slot->getToken(0));
    EXPECT_EQ("after\n", trace);
}

TEST_F(SlotTest, GivesItsIdentifierBackToTheManagerThatIssuedIt) {
    auto slot = makeSlot("R");
    const auto newer = std::make_shared<pkcs11::SlotIdManager>();
    // Takes identifier 0 here as well, so a release sent to the wrong manager would show as a free
    // 0 in this one.
    newer->getNextFreeId();
    slot.reset();
    EXPECT_TRUE(manager->isFreeSlotHandle(0));
    EXPECT_FALSE(newer->isFreeSlotHandle(0));
}

// The cryptographic initialisations ask whether the user is logged in without the module lock. A
// C_Logout that completes between that question's read of the role and its answer stays in force.
TEST_F(SlotTest, AnInitialisationNeverUndoesALogoutThatRanMeanwhile) {
    // The slot is put together by hand because makeSlot would give it an ordinary token, without
    // the hook on the role read.
    const auto device = std::make_shared<pkcs11::Device>("R", cardRecord("acc"));
    const auto slot = std::make_shared<pkcs11::Slot>(device, manager, slotMutex);
    const auto token = std::make_shared<RoleChangedAfterRead>(
        slot.get(), device, std::make_unique<pkcs11::ProfileTavrel>(*device->getCardData()));
    slot->addToken(token);
    const CK_SESSION_HANDLE hSession = slot->addSession(slot->getSlotId(), true);
    // The user has to be logged in at the start, or the logout below would change nothing that
    // could be observed.
    ASSERT_EQ(CKU_USER, token->getLoggedRole());

    // Set only now, because the role reads made by the steps above would otherwise have used it up
    // before signInit.
    token->meanwhile = [&] { slot->logout(hSession); };
    CK_MECHANISM mechanism{CKM_SHA256_RSA_PKCS, nullptr, 0};
    try {
        slot->signInit(hSession, &mechanism, 0);  // no such key: the initialisation fails after the question
    } catch (const pkcs11::Pkcs11Exception&) {
    }
    ASSERT_FALSE(token->meanwhile) << "the initialisation read the role";
    // Had signInit written back the role it read before the logout, the token would show CKU_USER
    // here.
    EXPECT_EQ(Pkcs11CommonDefinitions::noRole, token->getLoggedRole());
    EXPECT_EQ(CKS_RW_PUBLIC_SESSION, slot->getSession(hSession)->getState());
}

// Who is logged in decides a login: a token in its slot asks the slot, which reads the token's role,
// and a token without a slot reads its role itself. Without a slot the token information never marks
// the user PIN initialised, so a user login stops there whatever the role. The device refuses every
// security-officer login that gets to it.
TEST_F(SlotTest, ALoginFollowsTheRoleTableWithOrWithoutASlot) {
    const CK_ULONG nobody = Pkcs11CommonDefinitions::noRole;
    // Logging in again as the user succeeds, while the security officer gets
    // CKR_USER_ALREADY_LOGGED_IN. Where a login fails, the role afterwards equals the role before.
    const struct {
        CK_ULONG role;
        CK_USER_TYPE userType;
        CK_RV rv;
        CK_ULONG roleAfter;
    } cases[] = {
        {nobody, CKU_USER, CKR_OK, CKU_USER},
        {CKU_USER, CKU_USER, CKR_OK, CKU_USER},
        {CKU_SO, CKU_USER, CKR_USER_ANOTHER_ALREADY_LOGGED_IN, CKU_SO},
        {nobody, CKU_SO, CKR_GENERAL_ERROR, nobody},
        {CKU_USER, CKU_SO, CKR_USER_ANOTHER_ALREADY_LOGGED_IN, CKU_USER},
        {CKU_SO, CKU_SO, CKR_USER_ALREADY_LOGGED_IN, CKU_SO},
        {CKU_USER, 3, CKR_USER_TYPE_INVALID, CKU_USER},
    };
    const auto slot = makeSlot("R");
    const std::shared_ptr<pkcs11::Token> inItsSlot = slot->getToken(slot->getSlotId());
    const auto device = std::make_shared<pkcs11::Device>("R", cardRecord("acc"));
    pkcs11::Token withoutASlot(nullptr, device,
                               std::make_unique<pkcs11::ProfileTavrel>(*device->getCardData()));
    const core::u1Array pin(std::vector<core::u1>{'1', '2', '3', '4'});
    for (const auto& row : cases) {
        for (pkcs11::Token* token : {inItsSlot.get(), &withoutASlot}) {
            // This replaces the row's expectation for every user login without a slot, including
            // the one where the security officer is logged in, so the PIN check comes before the
            // role check. User type 3 is not affected and stays invalid in both settings.
            const bool pinUninitialised = token == &withoutASlot && row.userType == CKU_USER;
            // Set anew for each login, because the one before may have changed the token's role:
            // the first row leaves the user logged in.
            token->setLoggedRole(row.role);
            CK_RV rv = CKR_OK;
            try {
                token->login(row.userType, &pin);
            } catch (const pkcs11::Pkcs11Exception& e) {
                rv = e.getError();
            }
            const std::string where = std::string(token == &withoutASlot ? "without a slot" : "in its slot") +
                                      ", role " + std::to_string(row.role) + ", login as " +
                                      std::to_string(row.userType);
            EXPECT_EQ(pinUninitialised ? CKR_USER_PIN_NOT_INITIALIZED : row.rv, rv) << where;
            EXPECT_EQ(pinUninitialised ? row.role : row.roleAfter, token->getLoggedRole()) << where;
        }
    }
}

}  // namespace
