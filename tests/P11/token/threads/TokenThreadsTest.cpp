// A slot and its token over a card made here, without a repository: the run file exists, which is
// all a token asks of the repository while it is built.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <boost/thread/mutex.hpp>
#include <cstddef>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "P11/device/Device.h"
#include "P11/token/Slot.h"
#include "P11/token/SlotIdManager.h"
#include "RepoClient/CardData.h"
#include "repostandin/CardNodes.h"
#include "repostandin/TempHome.h"
#include "tests/P11/objects/AttributeHelpers.h"

namespace {

CardData cardRecord() {
    CardData record;
    record.path = "/cards/u";
    EXPECT_TRUE(record.assign(
        {{"data", CardNodes::card("u", "/providers/P", nlohmann::json::array({CardNodes::key("01", 2048, 3)}),
                                  42)}}));
    return record;
}

}  // namespace

// The cryptographic initialisations take no module lock, so a token may be cleared while they read
// its profile: each answers as before or as for a token that has gone, and nothing it reads is
// freed or changed under it. Every round clears a token once all its callers have started.
TEST(TokenThreads, InitialisationsWhileTheTokenIsCleared) {
    TempHome home;
    home.writeRunFile(::getpid(), 1, 2);
    boost::mutex slotMutex;
    const auto manager = std::make_shared<pkcs11::SlotIdManager>();
    CK_MECHANISM mechanism{CKM_SHA256_RSA_PKCS, nullptr, 0};
    // Each reads the profile. The two initialisations then fail without starting an operation: the
    // card offers the mechanism for signatures only, and has no such key. The check of the mechanism
    // they share, called on its own, spends nearly all its time in the profile.
    const CK_OBJECT_HANDLE noKey = 0;
    using Call = std::function<void(pkcs11::Slot&, pkcs11::Token&, CK_SESSION_HANDLE)>;
    const struct {
        Call call;
        CK_RV rv;
    } calls[] = {
        {[&](pkcs11::Slot& slot, pkcs11::Token&, CK_SESSION_HANDLE hSession) {
             slot.signInit(hSession, &mechanism, noKey);
         },
         CKR_KEY_HANDLE_INVALID},
        {[&](pkcs11::Slot& slot, pkcs11::Token&, CK_SESSION_HANDLE hSession) {
             slot.verifyInit(hSession, &mechanism, noKey);
         },
         CKR_MECHANISM_INVALID},
        {[&](pkcs11::Slot&, pkcs11::Token& token, CK_SESSION_HANDLE) {
             token.isValidMechanism(mechanism.mechanism, CKF_SIGN);
         },
         CKR_OK},
    };
    constexpr int rounds = 200;
    const std::size_t callers = 2 * std::size(calls);
    std::mutex unexpectedMutex;
    std::set<CK_RV> unexpected;

    for (int round = 0; round < rounds; ++round) {
        pkcs11::Slot slot(std::make_shared<pkcs11::Device>("R", cardRecord()), manager, slotMutex);
        slot.refreshSlot();
        const std::shared_ptr<pkcs11::Token> token = slot.getToken(slot.getSlotId());
        ASSERT_TRUE(token);
        std::atomic<std::size_t> started{0};
        std::vector<std::thread> threads;
        for (std::size_t caller = 0; caller < callers; ++caller) {
            const CK_SESSION_HANDLE hSession = slot.addSession(slot.getSlotId(), true);
            const auto& row = calls[caller % std::size(calls)];
            threads.emplace_back([&, hSession] {
                for (bool first = true;; first = false) {
                    const CK_RV rv = p11test::rvOf([&] { row.call(slot, *token, hSession); });
                    if (first) {
                        ++started;
                    }
                    if (rv == CKR_TOKEN_NOT_PRESENT) {
                        return;
                    }
                    if (rv != row.rv) {
                        const std::lock_guard<std::mutex> lock(unexpectedMutex);
                        unexpected.insert(rv);
                        return;
                    }
                }
            });
        }
        while (started < callers) {
            std::this_thread::yield();
        }
        token->clear();
        for (std::thread& thread : threads) {
            thread.join();
        }
    }
    EXPECT_TRUE(unexpected.empty()) << "answered 0x" << std::hex << *unexpected.begin();
}
