// The slot, token and session exports in this process against the server program, one card in its
// own reader.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "CardRepository.h"
#include "ModuleCalls.h"
#include "P11/profile/TokenInfo.h"
#include "tests/P11/trace/ScopedModuleLogging.h"

namespace {

// Longer than the 16-byte serial number field on purpose, so the token information has to cut it
// to "ACC-0123456789-A".
const std::string accountId = "ACC-0123456789-ABCDE";  // 20 bytes

// Each test starts on a library that is already initialised, with the card placed afterwards, and
// lists the slots before it uses a slot ID. Slot 0 is then this card's, and its token starts out
// logged in.
class SlotExports : public testing::Test {
protected:
    SlotExports() {
        repository.addCard("alpha", 5, [](nlohmann::json& card) {
            card["accountData"]["accountId"] = accountId;
            // These are mechanism numbers in decimal: 64, 66, 67 and 69 come back as 0x40, 0x42,
            // 0x43 and 0x45 in the mechanism list. 65, which is CKM_SHA384_RSA_PKCS, is left out
            // so that a test can ask for a mechanism the card lacks.
            card["supportedAlgorithms"] = {64, 66, 67, 69};
        });
        repository.placeCard(CardRepository::reader0, "alpha");
    }

    // Uses EXPECT because a gtest ASSERT cannot return from a function with a result. After a
    // failed call the caller gets whatever the call left in the zeroed structure.
    CK_TOKEN_INFO tokenInfo(CK_SLOT_ID slotID) {
        CK_TOKEN_INFO info{};
        EXPECT_EQ(CKR_OK, C_GetTokenInfo(slotID, &info));
        return info;
    }

    CK_SESSION_INFO sessionInfo(CK_SESSION_HANDLE hSession) {
        CK_SESSION_INFO info{};
        EXPECT_EQ(CKR_OK, C_GetSessionInfo(hSession, &info));
        return info;
    }

    // The library is declared last, so it goes away before the server it talks to.
    CardRepository repository;
    InitializedLibrary library;
};

// Not const, because the PKCS #11 calls take plain pointers. The tests pass length 4, which leaves
// out the terminating zero.
CK_UTF8CHAR pin[] = "1234";
// C_InitToken takes no length for the label; the standard fixes it at 32 bytes, so the array has
// to be that long.
CK_UTF8CHAR label[32] = {'x'};

TEST_F(SlotExports, OneCardGivesOneSlotWithItsReaderName) {
    CK_ULONG count = 0;
    ASSERT_EQ(CKR_OK, C_GetSlotList(CK_FALSE, nullptr, &count));
    EXPECT_EQ(1u, count);
    EXPECT_EQ(std::vector<CK_SLOT_ID>{0}, slotList());
    EXPECT_EQ(std::vector<CK_SLOT_ID>{0}, slotList(CK_TRUE));

    CK_SLOT_INFO info{};
    ASSERT_EQ(CKR_OK, C_GetSlotInfo(0, &info));
    EXPECT_EQ(padded("Halvenor Quillora Virtual Reader 0 0", 64), textOf(info.slotDescription));
    EXPECT_EQ(padded("Halvenor S.A.", 32), textOf(info.manufacturerID));
    // CKF_TOKEN_PRESENT (1), CKF_REMOVABLE_DEVICE (2) and CKF_HW_SLOT (4) together.
    EXPECT_EQ(0x7u, info.flags);
    EXPECT_EQ(0, info.hardwareVersion.major + info.hardwareVersion.minor + info.firmwareVersion.major +
                     info.firmwareVersion.minor);

    // The array has room for one ID, but the count passed in says zero, and the count is what
    // decides. The call reports the size needed and leaves the 99 untouched.
    CK_SLOT_ID tooShort[1] = {99};
    count = 0;
    EXPECT_EQ(CKR_BUFFER_TOO_SMALL, C_GetSlotList(CK_FALSE, tooShort, &count));
    EXPECT_EQ(1u, count);
    EXPECT_EQ(99u, tooShort[0]);
}

TEST_F(SlotExports, TokenInformationFollowsLoginAndSessions) {
    ASSERT_EQ(1u, slotList().size());
    CK_TOKEN_INFO info = tokenInfo(0);
    EXPECT_EQ(padded("Tavrel Token", 32), textOf(info.label));
    EXPECT_EQ(padded("Halvenor S.A.", 32), textOf(info.manufacturerID));
    EXPECT_EQ(padded("Quillora", 16), textOf(info.model));
    EXPECT_EQ(accountId.substr(0, 16), textOf(info.serialNumber));
    // 0x400 + 0x8 + 0x2: token initialised, user PIN initialised and write protected.
    // CKF_LOGIN_REQUIRED (0x4) is absent because the token is logged in.
    EXPECT_EQ(0x40Au, info.flags);
    EXPECT_EQ(0u, info.ulSessionCount);
    EXPECT_EQ(16u, info.ulMaxPinLen);
    EXPECT_EQ(6u, info.ulMinPinLen);
    EXPECT_EQ(CK_UNAVAILABLE_INFORMATION, info.ulFreePrivateMemory);
    EXPECT_EQ(0, info.hardwareVersion.major + info.firmwareVersion.minor);
    // Zero bytes, unlike the text fields above, which are padded with blanks.
    EXPECT_EQ(std::string(16, '\0'), textOf(info.utcTime));

    const CK_SESSION_HANDLE rw = openSession(0, readWrite);
    // The handle is dropped, but the session stays open and is the second one counted below.
    openSession(0, readOnly);
    EXPECT_EQ(2u, tokenInfo(0).ulSessionCount);
    ASSERT_EQ(CKR_OK, C_Logout(rw));
    // Logging out adds CKF_LOGIN_REQUIRED: 0x40A + 0x4 = 0x40E. The login below takes it away
    // again, even with a PIN of length zero.
    EXPECT_EQ(0x40Eu, tokenInfo(0).flags);
    CK_UTF8CHAR empty[1] = {0};
    ASSERT_EQ(CKR_OK, C_Login(rw, CKU_USER, empty, 0));
    EXPECT_EQ(0x40Au, tokenInfo(0).flags);
}

TEST_F(SlotExports, MechanismsFollowTheCardsAlgorithms) {
    ASSERT_EQ(1u, slotList().size());
    // The card lists only the four from 0x40 to 0x45. The plain RSA mechanisms 0x1 and 0xD and the
    // digests 0x250 and 0x270 appear without being listed there. The comparison also fixes the
    // ascending order.
    const std::vector<CK_MECHANISM_TYPE> expected = {0x1, 0xD, 0x40, 0x42, 0x43, 0x45, 0x250, 0x270};
    CK_ULONG count = 0;
    ASSERT_EQ(CKR_OK, C_GetMechanismList(0, nullptr, &count));
    ASSERT_EQ(expected.size(), count);
    std::vector<CK_MECHANISM_TYPE> mechanisms(count);
    ASSERT_EQ(CKR_OK, C_GetMechanismList(0, mechanisms.data(), &count));
    EXPECT_EQ(expected, mechanisms);
    // One entry too few for the eight mechanisms: the call refuses and puts the needed number in
    // the count.
    count = 7;
    EXPECT_EQ(CKR_BUFFER_TOO_SMALL, C_GetMechanismList(0, mechanisms.data(), &count));
    EXPECT_EQ(8u, count);

    CK_MECHANISM_INFO info{};
    ASSERT_EQ(CKR_OK, C_GetMechanismInfo(0, CKM_SHA256_RSA_PKCS, &info));
    EXPECT_EQ(2048u, info.ulMinKeySize);
    EXPECT_EQ(2048u, info.ulMaxKeySize);
    EXPECT_EQ(CKF_HW | CKF_SIGN, info.flags);
    EXPECT_EQ(CKR_MECHANISM_INVALID, C_GetMechanismInfo(0, CKM_SHA384_RSA_PKCS, &info));
}

TEST_F(SlotExports, ArgumentsAndUnknownSlotsAndSessions) {
    ASSERT_EQ(1u, slotList().size());
    const CK_SESSION_HANDLE h = openSession(0, readWrite);
    // Handles rise by one with each session opened, so no open session has this one.
    const CK_SESSION_HANDLE unknown = h + 1000;
    CK_SLOT_INFO slotInfo{};
    CK_SESSION_INFO sessionInfo{};
    CK_MECHANISM_INFO mechanismInfo{};
    CK_ULONG count = 0;
    CK_SESSION_HANDLE opened = 0;
    // Each row is one call and its answer. The rows for C_InitToken, C_InitPIN and C_SetPIN show
    // an order of checks: a missing label, an unknown slot or an unknown session is reported
    // first, and only a well-formed call gets CKR_FUNCTION_NOT_SUPPORTED. Handle 0 is a bad
    // argument, while an unknown non-zero handle is an invalid session. A null PIN is accepted
    // with length 0 but not with length 5.
    const struct {
        const char* call;
        std::function<CK_RV()> run;
        CK_RV rv;
    } cases[] = {
        {"C_GetSlotList(pulCount NULL)", [] { return C_GetSlotList(CK_FALSE, nullptr, nullptr); },
         CKR_ARGUMENTS_BAD},
        {"C_GetSlotInfo(pInfo NULL)", [] { return C_GetSlotInfo(0, nullptr); }, CKR_ARGUMENTS_BAD},
        {"C_CloseSession(0)", [] { return C_CloseSession(0); }, CKR_ARGUMENTS_BAD},
        {"C_Login(NULL, 5)", [&] { return C_Login(h, CKU_USER, nullptr, 5); }, CKR_ARGUMENTS_BAD},
        {"C_InitToken(pLabel NULL)", [] { return C_InitToken(0, pin, 4, nullptr); }, CKR_ARGUMENTS_BAD},
        {"C_Login(NULL, 0)", [&] { return C_Login(h, CKU_USER, nullptr, 0); }, CKR_OK},
        {"C_InitToken", [] { return C_InitToken(0, pin, 4, label); }, CKR_FUNCTION_NOT_SUPPORTED},
        {"C_InitPIN", [&] { return C_InitPIN(h, pin, 4); }, CKR_FUNCTION_NOT_SUPPORTED},
        {"C_SetPIN", [&] { return C_SetPIN(h, pin, 4, pin, 4); }, CKR_FUNCTION_NOT_SUPPORTED},
        {"C_GetSlotInfo(9)", [&] { return C_GetSlotInfo(9, &slotInfo); }, CKR_SLOT_ID_INVALID},
        {"C_GetMechanismList(9)", [&] { return C_GetMechanismList(9, nullptr, &count); },
         CKR_SLOT_ID_INVALID},
        {"C_GetMechanismInfo(9)", [&] { return C_GetMechanismInfo(9, 1, &mechanismInfo); },
         CKR_SLOT_ID_INVALID},
        {"C_InitToken(9)", [] { return C_InitToken(9, pin, 4, label); }, CKR_SLOT_ID_INVALID},
        {"C_OpenSession(9)", [&] { return C_OpenSession(9, readWrite, nullptr, nullptr, &opened); },
         CKR_SLOT_ID_INVALID},
        {"C_CloseAllSessions(9)", [] { return C_CloseAllSessions(9); }, CKR_SLOT_ID_INVALID},
        {"C_OpenSession(flags 0)", [&] { return C_OpenSession(0, 0, nullptr, nullptr, &opened); },
         CKR_SESSION_PARALLEL_NOT_SUPPORTED},
        {"C_CloseSession(unknown)", [&] { return C_CloseSession(unknown); }, CKR_SESSION_HANDLE_INVALID},
        {"C_GetSessionInfo(unknown)", [&] { return C_GetSessionInfo(unknown, &sessionInfo); },
         CKR_SESSION_HANDLE_INVALID},
        {"C_Login(unknown)", [&] { return C_Login(unknown, CKU_USER, pin, 4); }, CKR_SESSION_HANDLE_INVALID},
        {"C_Logout(unknown)", [&] { return C_Logout(unknown); }, CKR_SESSION_HANDLE_INVALID},
        {"C_InitPIN(unknown)", [&] { return C_InitPIN(unknown, pin, 4); }, CKR_SESSION_HANDLE_INVALID},
        {"C_SetPIN(unknown)", [&] { return C_SetPIN(unknown, pin, 4, pin, 4); }, CKR_SESSION_HANDLE_INVALID},
    };
    // EXPECT lets the remaining rows run after a mismatch, and the call's name tells which row
    // failed.
    for (const auto& row : cases) {
        EXPECT_EQ(row.rv, row.run()) << row.call;
    }

    CK_TOKEN_INFO info;
    // Filled with a pattern first, so that any byte the failing call did not write shows up in the
    // comparison with the defaults.
    std::memset(&info, 0xAB, sizeof info);
    EXPECT_EQ(CKR_SLOT_ID_INVALID, C_GetTokenInfo(9, &info));
    const CK_TOKEN_INFO defaults = pkcs11::TokenInfo();
    EXPECT_EQ(0, std::memcmp(&defaults, &info, sizeof info)) << "the default information is written";
    EXPECT_EQ(padded("", 32), textOf(info.label));
    EXPECT_EQ(CKR_ARGUMENTS_BAD, C_GetTokenInfo(0, nullptr));
}

TEST_F(SlotExports, SessionsFollowTheLoginState) {
    repository.addCard("beta", 6);
    repository.placeCard("R1", "beta");
    ASSERT_EQ((std::vector<CK_SLOT_ID>{0, 1}), slotList());
    const CK_SESSION_HANDLE rw = openSession(0, readWrite);
    const CK_SESSION_HANDLE ro = openSession(0, readOnly);
    const CK_SESSION_HANDLE other = openSession(1, readWrite);
    // With rw as n, ro is n + 1 and the session on the other slot n + 2; a count kept per slot
    // would not give that.
    EXPECT_EQ(rw + 1, ro);
    EXPECT_EQ(rw + 2, other) << "one count across slots";

    // Reads both sessions of slot 0 each time, because the login state belongs to the token: a
    // login or logout through one session has to show in the other.
    const auto expectStates = [&](CK_STATE rwState, CK_STATE roState, const char* when) {
        const CK_SESSION_INFO rwInfo = sessionInfo(rw);
        const CK_SESSION_INFO roInfo = sessionInfo(ro);
        EXPECT_EQ(rwState, rwInfo.state) << when;
        EXPECT_EQ(roState, roInfo.state) << when;
        EXPECT_EQ(CKF_SERIAL_SESSION | CKF_RW_SESSION, rwInfo.flags);
        EXPECT_EQ(CKF_SERIAL_SESSION, roInfo.flags);
        EXPECT_EQ(0u, rwInfo.slotID + roInfo.slotID + rwInfo.ulDeviceError + roInfo.ulDeviceError);
    };
    expectStates(CKS_RW_USER_FUNCTIONS, CKS_RO_USER_FUNCTIONS, "opened");
    // Logs out through the read-only session, and the read-write one turns public as well.
    ASSERT_EQ(CKR_OK, C_Logout(ro));
    expectStates(CKS_RW_PUBLIC_SESSION, CKS_RO_PUBLIC_SESSION, "logged out");
    EXPECT_EQ(CKS_RW_USER_FUNCTIONS, sessionInfo(other).state) << "the other slot's token stays logged in";
    CK_UTF8CHAR anyPin[] = "whatever";
    // The text is not checked against anything: these 8 arbitrary bytes log in.
    ASSERT_EQ(CKR_OK, C_Login(rw, CKU_USER, anyPin, 8));
    expectStates(CKS_RW_USER_FUNCTIONS, CKS_RO_USER_FUNCTIONS, "logged in again");

    // Logging out first makes the last state check below meaningful. A token starts logged in, so
    // if closing its last session reset it, the next session would open with user functions
    // instead of public.
    ASSERT_EQ(CKR_OK, C_Logout(rw));
    ASSERT_EQ(CKR_OK, C_CloseAllSessions(0));
    for (const CK_SESSION_HANDLE closed : {rw, ro}) {
        CK_SESSION_INFO info{};
        EXPECT_EQ(CKR_SESSION_HANDLE_INVALID, C_GetSessionInfo(closed, &info));
    }
    EXPECT_EQ(CKS_RW_USER_FUNCTIONS, sessionInfo(other).state);
    const CK_SESSION_HANDLE next = openSession(0, readWrite);
    // Closing sessions does not turn the count back: after n, n + 1 and n + 2 the next handle is n
    // + 3, although two of the earlier ones are free.
    EXPECT_EQ(other + 1, next) << "handles are never reused";
    EXPECT_EQ(CKS_RW_PUBLIC_SESSION, sessionInfo(next).state) << "the login state outlives the sessions";
    EXPECT_EQ(CKR_OK, C_CloseSession(next));
    EXPECT_EQ(CKR_SESSION_HANDLE_INVALID, C_CloseSession(next));
}

// The answer for a role depends on the state left by the steps before it, so their order matters:
// first a read-only session exists, then only the user login stands in the way, then nobody is
// logged in.
TEST_F(SlotExports, LoginRoles) {
    ASSERT_EQ(1u, slotList().size());
    const CK_SESSION_HANDLE rw = openSession(0, readWrite);
    const CK_SESSION_HANDLE ro = openSession(0, readOnly);
    // The user is logged in here too, so this answer shows that the read-only session is looked
    // for first. Once that session is closed, the same call reports the other user.
    EXPECT_EQ(CKR_SESSION_READ_ONLY_EXISTS, C_Login(rw, CKU_SO, pin, 4));
    ASSERT_EQ(CKR_OK, C_CloseSession(ro));
    EXPECT_EQ(CKR_USER_ANOTHER_ALREADY_LOGGED_IN, C_Login(rw, CKU_SO, pin, 4));
    // Accepted only while the user is logged in; after the logout below the same call gives
    // CKR_OPERATION_NOT_INITIALIZED.
    EXPECT_EQ(CKR_OK, C_Login(rw, CKU_CONTEXT_SPECIFIC, pin, 4));
    ASSERT_EQ(CKR_OK, C_Logout(rw));
    EXPECT_EQ(CKR_GENERAL_ERROR, C_Login(rw, CKU_SO, pin, 4));
    EXPECT_EQ(CKR_OPERATION_NOT_INITIALIZED, C_Login(rw, CKU_CONTEXT_SPECIFIC, pin, 4));
    // The role constants end at CKU_CONTEXT_SPECIFIC, which is 2, so 3 is the first unknown one.
    EXPECT_EQ(CKR_USER_TYPE_INVALID, C_Login(rw, 3, pin, 4));

    // Without the run file the library treats the card as gone. A login notices that, whereas a
    // logout still succeeds, even though the token is already logged out.
    std::filesystem::remove(repository.server.runFile());
    EXPECT_EQ(CKR_TOKEN_NOT_PRESENT, C_Login(rw, CKU_USER, pin, 4));
    EXPECT_EQ(CKR_OK, C_Logout(rw));
}

TEST_F(SlotExports, TraceShowsTheTokenInformationButNotTheTokensConstructionNorAPin) {
    const ScopedModuleLogging logging;
    CK_UTF8CHAR secret[] = "s3cr3t-PIN-9876";
    const std::string trace = traceOf([&] {
        ASSERT_EQ(1u, slotList().size());
        tokenInfo(0);
        const CK_SESSION_HANDLE h = openSession(0, readWrite);
        // The token starts logged in, so this login changes nothing and the one after the logout
        // does. The PIN must stay out of the trace in both cases. The length leaves out the
        // terminating zero.
        ASSERT_EQ(CKR_OK, C_Login(h, CKU_USER, secret, sizeof secret - 1));
        ASSERT_EQ(CKR_OK, C_Logout(h));
        ASSERT_EQ(CKR_OK, C_Login(h, CKU_USER, secret, sizeof secret - 1));
    });
    // Line breaks inside a searched text tie it to the start or end of a trace line, so a longer
    // line that merely contains the words does not match.
    const auto has = [&](const std::string& text) { return trace.find(text) != std::string::npos; };
    EXPECT_TRUE(has("\nC_GetTokenInfo slotID: 00000000h\n")) << trace;
    // The flags are the names for 0x40A, and the serial number is cut to 16 characters as in the
    // structure itself. The text stops after the flags, so later fields are left open.
    EXPECT_TRUE(
        has("\nC_GetTokenInfo: label: Tavrel Token, manufacturer: Halvenor S.A., model: Quillora, sn: " +
            accountId.substr(0, 16) +
            ", flags: CKF_WRITE_PROTECTED,CKF_USER_PIN_INITIALIZED,CKF_TOKEN_INITIALIZED, "));
    EXPECT_TRUE(has("\nC_GetTokenInfo CKR_OK\n"));
    EXPECT_FALSE(has("Token::Token")) << "the token is built with the trace off";
    EXPECT_FALSE(has("Token::setTokenInfo"));
    // Without this check, a trace that stayed off after building the token would also satisfy the
    // two checks above.
    EXPECT_TRUE(has("Exit: Pkcs11Instance::addSlot\n")) << "and the trace goes on afterwards";
    EXPECT_TRUE(has("Enter: Token::login\n"));
    // Looks for the beginning of the PIN only, so a shortened copy in the trace would be found
    // too.
    EXPECT_FALSE(has("s3cr3t")) << trace;
}

}  // namespace
