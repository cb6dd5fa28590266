// The cryptographic exports take no module lock. A host calls them on the current session while
// another thread closes it and opens the next, and now and then closes all sessions, finalises and
// initialises again, and loses the card: every call answers a code it may answer, and nothing it
// uses is freed or changed under it.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <initializer_list>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "faults/HostModule.h"
#include "repostandin/ScriptedRepository.h"

namespace {

// Two threads use the sessions: while one holds a session's lock the other waits for it, and that
// wait is where a call would lose a session that it does not own.
constexpr int users = 2;
constexpr int rounds = 20000;
// Every this many rounds the closing thread also closes all sessions, finalises and initialises,
// and drops the card and puts it back.
constexpr int roundsBetweenUpheavals = 250;

// The codes any of these calls may answer while the session, the library or the card goes away.
const std::initializer_list<CK_RV> gone = {CKR_SESSION_HANDLE_INVALID, CKR_CRYPTOKI_NOT_INITIALIZED,
                                           CKR_TOKEN_NOT_PRESENT};

// Counts the answers that a call may not give, and keeps the first few for the report.
class Answers {
public:
    void check(const char* call, CK_RV rv, std::initializer_list<CK_RV> allowed) {
        if (std::find(allowed.begin(), allowed.end(), rv) != allowed.end() ||
            std::find(gone.begin(), gone.end(), rv) != gone.end()) {
            return;
        }
        const std::lock_guard<std::mutex> lock(_mutex);
        if (_unexpected.size() < 10) {
            std::ostringstream line;
            line << call << " answered 0x" << std::hex << rv;
            _unexpected.push_back(line.str());
        }
    }
    std::vector<std::string> unexpected() const {
        const std::lock_guard<std::mutex> lock(_mutex);
        return _unexpected;
    }

private:
    mutable std::mutex _mutex;
    std::vector<std::string> _unexpected;
};

class LockFreeCalls : public testing::Test {
protected:
    LockFreeCalls() : p11(HostModule::functions()) { repository.placeCard("R0", "alpha", 0x2A); }
    ~LockFreeCalls() override { p11.C_Finalize(nullptr); }

    // The slot that holds the card.
    CK_SLOT_ID cardSlot() {
        CK_SLOT_ID slotID = 0;
        CK_ULONG count = 1;
        EXPECT_EQ(CKR_OK, p11.C_GetSlotList(CK_TRUE, &slotID, &count));
        EXPECT_EQ(1u, count);
        return slotID;
    }
    void openSession(CK_SLOT_ID slotID) {
        CK_SESSION_HANDLE hSession = 0;
        EXPECT_EQ(CKR_OK, p11.C_OpenSession(slotID, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr,
                                            &hSession));
        current = hSession;
    }
    CK_OBJECT_HANDLE privateKey() {
        CK_OBJECT_CLASS privateKeyClass = CKO_PRIVATE_KEY;
        CK_ATTRIBUTE byClass{CKA_CLASS, &privateKeyClass, sizeof privateKeyClass};
        CK_OBJECT_HANDLE hKey = 0;
        CK_ULONG count = 0;
        EXPECT_EQ(CKR_OK, p11.C_FindObjectsInit(current, &byClass, 1));
        EXPECT_EQ(CKR_OK, p11.C_FindObjects(current, &hKey, 1, &count));
        EXPECT_EQ(CKR_OK, p11.C_FindObjectsFinal(current));
        EXPECT_EQ(1u, count);
        return hKey;
    }

    // Every export without a module lock, each on the session current when it is called, in an
    // order that takes each operation through its steps while the session stays. The signature
    // never reaches the signing service: its buffers are short, or its data too long.
    void useCurrentSession(CK_OBJECT_HANDLE hKey) {
        std::vector<CK_BYTE> data(16, 0x44), longData(300, 0x44), out(64);
        CK_ULONG length = out.size();
        CK_MECHANISM sha256{CKM_SHA256, nullptr, 0};
        CK_MECHANISM rsa{CKM_RSA_PKCS, nullptr, 0};
        const auto check = [this](const char* call, CK_RV rv, std::initializer_list<CK_RV> allowed) {
            answers.check(call, rv, allowed);
        };
        const std::initializer_list<CK_RV> running = {CKR_OK, CKR_OPERATION_NOT_INITIALIZED};

        check("C_DigestInit", p11.C_DigestInit(current, &sha256), {CKR_OK, CKR_OPERATION_ACTIVE});
        check("C_Digest", p11.C_Digest(current, data.data(), data.size(), out.data(), &length), running);
        check("C_DigestInit", p11.C_DigestInit(current, &sha256), {CKR_OK, CKR_OPERATION_ACTIVE});
        check("C_DigestUpdate", p11.C_DigestUpdate(current, data.data(), data.size()), running);
        length = out.size();
        check("C_DigestFinal", p11.C_DigestFinal(current, out.data(), &length), running);

        // A session whose token went first has nobody logged in.
        const std::initializer_list<CK_RV> signInit = {CKR_OK, CKR_OPERATION_ACTIVE, CKR_USER_NOT_LOGGED_IN};
        check("C_SignInit", p11.C_SignInit(current, &rsa, hKey), signInit);
        length = 0;
        check("C_Sign", p11.C_Sign(current, data.data(), data.size(), nullptr, &length), running);
        length = out.size();
        check("C_Sign", p11.C_Sign(current, longData.data(), longData.size(), out.data(), &length),
              {CKR_DATA_LEN_RANGE, CKR_OPERATION_NOT_INITIALIZED});
        check("C_SignInit", p11.C_SignInit(current, &rsa, hKey), signInit);
        check("C_SignUpdate", p11.C_SignUpdate(current, data.data(), data.size()), running);
        length = 0;
        check("C_SignFinal", p11.C_SignFinal(current, nullptr, &length), running);
        length = out.size();
        check("C_SignFinal", p11.C_SignFinal(current, out.data(), &length),
              {CKR_BUFFER_TOO_SMALL, CKR_OPERATION_NOT_INITIALIZED});
        check("C_SignUpdate", p11.C_SignUpdate(current, longData.data(), longData.size()),
              {CKR_DATA_LEN_RANGE, CKR_OPERATION_NOT_INITIALIZED});

        const std::initializer_list<CK_RV> notOffered = {CKR_MECHANISM_INVALID};
        const std::initializer_list<CK_RV> notStarted = {CKR_OPERATION_NOT_INITIALIZED};
        const std::initializer_list<CK_RV> noWork = {CKR_FUNCTION_NOT_SUPPORTED};
        check("C_VerifyInit", p11.C_VerifyInit(current, &rsa, hKey), notOffered);
        check("C_Verify", p11.C_Verify(current, data.data(), data.size(), out.data(), out.size()),
              notStarted);
        check("C_VerifyUpdate", p11.C_VerifyUpdate(current, data.data(), data.size()), notStarted);
        check("C_VerifyFinal", p11.C_VerifyFinal(current, out.data(), out.size()), notStarted);
        check("C_EncryptInit", p11.C_EncryptInit(current, &rsa, hKey), notOffered);
        length = out.size();
        check("C_Encrypt", p11.C_Encrypt(current, data.data(), data.size(), out.data(), &length), notStarted);
        check("C_EncryptUpdate", p11.C_EncryptUpdate(current, data.data(), data.size(), out.data(), &length),
              noWork);
        check("C_EncryptFinal", p11.C_EncryptFinal(current, out.data(), &length), noWork);
        check("C_DecryptInit", p11.C_DecryptInit(current, &rsa, hKey), notOffered);
        length = out.size();
        check("C_Decrypt", p11.C_Decrypt(current, out.data(), out.size(), data.data(), &length), notStarted);
        check("C_DecryptUpdate", p11.C_DecryptUpdate(current, out.data(), out.size(), data.data(), &length),
              noWork);
        check("C_DecryptFinal", p11.C_DecryptFinal(current, data.data(), &length), noWork);
    }

    // One step of the closing thread: the session in use closed and a new one opened. At an
    // upheaval the session in use goes in each of the other ways in turn: every session of the slot
    // closed, the library finalised and initialised, the card dropped and put back.
    void replaceSession(bool upheaval, CK_SLOT_ID& slotID) {
        if (!upheaval) {
            EXPECT_EQ(CKR_OK, p11.C_CloseSession(current));
            openSession(slotID);
            return;
        }
        EXPECT_EQ(CKR_OK, p11.C_CloseAllSessions(slotID));
        openSession(slotID);
        EXPECT_EQ(CKR_OK, p11.C_Finalize(nullptr));
        EXPECT_EQ(CKR_OK, p11.C_Initialize(nullptr));
        slotID = cardSlot();
        openSession(slotID);
        repository.setReader("R0", "");
        CK_ULONG count = 1;
        EXPECT_EQ(CKR_OK, p11.C_GetSlotList(CK_TRUE, nullptr, &count));
        EXPECT_EQ(0u, count);
        repository.placeCard("R0", "alpha", 0x2A);
        slotID = cardSlot();
        openSession(slotID);
    }

    ScriptedRepository repository;
    CK_FUNCTION_LIST& p11;
    std::atomic<CK_SESSION_HANDLE> current{0};
    Answers answers;
};

TEST_F(LockFreeCalls, AnswerWhileSessionsLibraryAndCardGo) {
    ASSERT_EQ(CKR_OK, p11.C_Initialize(nullptr));
    CK_SLOT_ID slotID = cardSlot();
    openSession(slotID);
    // Token object handles follow the card's change counter, which stays the same throughout.
    const CK_OBJECT_HANDLE hKey = privateKey();

    {
        std::atomic<bool> done{false};
        std::atomic<int> roundsUsed{0};
        std::vector<std::thread> userThreads;
        const OnExit stopUsers([&] {
            done = true;
            for (std::thread& user : userThreads) user.join();
        });
        for (int user = 0; user < users; ++user) {
            userThreads.emplace_back([&] {
                while (!done) {
                    useCurrentSession(hKey);
                    ++roundsUsed;
                }
            });
        }
        // The closing starts once the sessions are in use.
        while (roundsUsed == 0) std::this_thread::yield();
        for (int round = 0; round < rounds; ++round) {
            replaceSession(round % roundsBetweenUpheavals == roundsBetweenUpheavals - 1, slotID);
        }
    }

    const std::vector<std::string> unexpected = answers.unexpected();
    EXPECT_TRUE(unexpected.empty()) << testing::PrintToString(unexpected);
}

}  // namespace
