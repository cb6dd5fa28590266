// The module inside a host, with the product's own bounds, while the server freezes or goes silent
// and while the host finalises under a blocked waiter.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <future>
#include <optional>
#include <thread>
#include <vector>

#include "CardRepository.h"
#include "HostModule.h"
#include "repostandin/ScriptedRepository.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto hangGuard = 60s;
// The product's bound on one request of a slot poll.
constexpr auto requestBound = 5s;

// Stops the server until the object ends.
class FrozenServer {
public:
    explicit FrozenServer(testsupport::ServerProcess& server) : _server(server) { _server.signal(SIGSTOP); }
    ~FrozenServer() { _server.signal(SIGCONT); }
    FrozenServer(const FrozenServer&) = delete;
    FrozenServer& operator=(const FrozenServer&) = delete;

private:
    testsupport::ServerProcess& _server;
};

TEST(FrozenServer, SlotCallsReturnWithinTwiceTheRequestBoundAndTheCardComesBack) {
    CardRepository repository;
    repository.addCard("alpha", 5);
    repository.placeCard(CardRepository::reader0, "alpha");
    const InitializedModule module;
    CK_FUNCTION_LIST& p11 = module.p11;
    ASSERT_EQ(std::vector<CK_SLOT_ID>{0}, module.slotList());
    {
        const FrozenServer frozen(repository.server.process());
        const auto started = Clock::now();
        auto poll = std::async(std::launch::async, [&p11] {
            CK_ULONG count = 9;
            const CK_RV rv = p11.C_GetSlotList(CK_FALSE, nullptr, &count);
            return std::make_pair(rv, count);
        });
        // Before the poll takes the API lock or behind it: either way within the bound.
        CK_TOKEN_INFO info{};
        const CK_RV tokenInfo = p11.C_GetTokenInfo(0, &info);
        EXPECT_TRUE(tokenInfo == CKR_OK || tokenInfo == CKR_SLOT_ID_INVALID) << tokenInfo;
        EXPECT_LT(Clock::now() - started, 2 * requestBound);
        ASSERT_EQ(std::future_status::ready, poll.wait_until(started + hangGuard));
        EXPECT_LT(Clock::now() - started, 2 * requestBound);
        EXPECT_EQ(std::make_pair(CKR_OK, CK_ULONG{0}), poll.get());
    }
    EXPECT_EQ(std::vector<CK_SLOT_ID>{0}, module.slotList());
    CK_TOKEN_INFO info{};
    EXPECT_EQ(CKR_OK, p11.C_GetTokenInfo(0, &info));
}

// A waiter blocked in C_WaitForSlotEvent while the repository answers, or while its poll hangs on a
// repository that has stopped answering.
class FinalizeUnderAWaiter : public testing::TestWithParam<bool> {};

TEST_P(FinalizeUnderAWaiter, EndsTheWaitAndReturns) {
    const bool silent = GetParam();
    ScriptedRepository repository;
    repository.placeCard("R0", "alpha", 5);
    const InitializedModule module;
    CK_FUNCTION_LIST& p11 = module.p11;
    ASSERT_EQ(std::vector<CK_SLOT_ID>{0}, module.slotList());
    module.drainEvents();
    if (silent) repository.replaceReplies("*", std::nullopt);

    const std::size_t before = repository.requests();
    auto waiter = std::async(std::launch::async, [&p11] {
        CK_SLOT_ID slotID = 0;
        return p11.C_WaitForSlotEvent(0, &slotID, nullptr);
    });
    // The waiter's first poll, then one read of a poll from inside its wait; a poll reads the
    // reader list, the reader, then again both, the card list, the card and its provider.
    const std::size_t walk = 2 * 1 + 2 * 1 + 3;
    const std::size_t inTheWait = silent ? 2 : walk + 1;
    const auto giveUp = Clock::now() + hangGuard;
    while (repository.requests() < before + inTheWait && Clock::now() < giveUp)
        std::this_thread::sleep_for(5ms);
    ASSERT_GE(repository.requests(), before + inTheWait);

    const auto finalizing = Clock::now();
    EXPECT_EQ(CKR_OK, p11.C_Finalize(nullptr));
    EXPECT_LT(Clock::now() - finalizing, 2 * requestBound);
    ASSERT_EQ(std::future_status::ready, waiter.wait_until(finalizing + hangGuard));
    EXPECT_EQ(CKR_CRYPTOKI_NOT_INITIALIZED, waiter.get());
}

INSTANTIATE_TEST_SUITE_P(Repository, FinalizeUnderAWaiter, testing::Bool(),
                         [](const auto& info) { return info.param ? "silent" : "answering"; });

}  // namespace
