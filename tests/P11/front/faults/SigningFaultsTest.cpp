// The module inside a host while it signs through the whole road: the server killed or restarted
// under it, the host finalising under a waiting signature, and many host threads at once.

#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <ostream>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "FakeSigningService.h"
#include "HostModule.h"
#include "RepoClient/RepoClient.h"
#include "companion/Companion.h"
#include "testing/signingroad/EnrolledRoad.h"
#include "testing/signingroad/SignatureCheck.h"
#include "testing/signingroad/SignatureRoad.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

constexpr auto signingHangGuard = 120s;
// The product's bounds: one request of the module, and the longest slice of a signature's wait.
constexpr auto signingRequestBound = 5s;
constexpr auto longestSlice = 1s;
const std::regex signatureRequest("^/cards/c1/signatures/[0-9]+$");

testsupport::EnrolledRoad::Settings withKeyUses(std::uint64_t keyUses) {
    testsupport::EnrolledRoad::Settings settings;
    settings.useCounter = keyUses;
    return settings;
}

// Stops the server and starts it again, on ports it picks afresh; the approver follows it.
void restartServer(testsupport::EnrolledRoad& enrolled) {
    testsupport::SignatureRoad& road = enrolled.road();
    const std::filesystem::path runFile = RepoClient::get_server_config_path().toString();
    road.server().signal(SIGTERM);
    if (!road.server().waitForExit()) throw std::runtime_error("the server did not stop");
    std::filesystem::remove(runFile);
    road.server().start();
    if (!road.server().waitForFile(runFile) || !road.startSigner({"--auth", "STT s1"}))
        throw std::runtime_error("the road did not start again:\n" + road.report());
}

bool verifies(const testsupport::EnrolledRoad& enrolled, const Bytes& hash, const Bytes& signature) {
    return testsupport::verifiesServiceSignature(enrolled.card().keys[0].certificate, hash, signature,
                                                 CKM_SHA256_RSA_PKCS);
}

const Bytes document{'f', 'a', 'u', 'l', 't', 's'};

// One host session on the card: its private key found, and signatures of the document.
class HostSigner {
public:
    HostSigner(CK_FUNCTION_LIST& p11, CK_SLOT_ID slotID) : p11(p11) {
        EXPECT_EQ(CKR_OK, p11.C_OpenSession(slotID, CKF_SERIAL_SESSION, nullptr, nullptr, &hSession));
        CK_OBJECT_CLASS privateKeyClass = CKO_PRIVATE_KEY;
        CK_ATTRIBUTE byClass{CKA_CLASS, &privateKeyClass, sizeof privateKeyClass};
        CK_ULONG count = 0;
        EXPECT_EQ(CKR_OK, p11.C_FindObjectsInit(hSession, &byClass, 1));
        EXPECT_EQ(CKR_OK, p11.C_FindObjects(hSession, &privateKey, 1, &count));
        EXPECT_EQ(CKR_OK, p11.C_FindObjectsFinal(hSession));
        EXPECT_EQ(1u, count);
    }

    struct Signed {
        CK_RV rv = CKR_GENERAL_ERROR;
        Bytes signature;
    };

    // CKM_SHA256_RSA_PKCS over the document.
    Signed sign() const {
        Signed done;
        CK_MECHANISM mechanism{CKM_SHA256_RSA_PKCS, nullptr, 0};
        done.rv = p11.C_SignInit(hSession, &mechanism, privateKey);
        if (done.rv != CKR_OK) return done;
        Bytes in = document;
        done.signature.resize(256);
        CK_ULONG length = done.signature.size();
        done.rv = p11.C_Sign(hSession, in.data(), in.size(), done.signature.data(), &length);
        done.signature.resize(done.rv == CKR_OK ? length : 0);
        return done;
    }

    CK_FUNCTION_LIST& p11;
    CK_SESSION_HANDLE hSession = 0;
    CK_OBJECT_HANDLE privateKey = 0;
};

// The one slot of the card.
CK_SLOT_ID cardSlot(const InitializedModule& module) {
    const std::vector<CK_SLOT_ID> slots = module.slotList();
    EXPECT_EQ(1u, slots.size());
    return slots.empty() ? 0 : slots[0];
}

// Waits for the creation of a signature request; its path, or empty.
std::string awaitRequest(Companion& companion) {
    const auto created = companion.notifications().waitFor(signatureRequest, "creation", signingHangGuard);
    return created ? created->subject : std::string();
}

// The road with every signature transaction kept pending at the service, so that a signature
// waits until something else ends it; a companion watching the repository; the module initialised
// with a signing session on the card.
class PendingSignatures : public testing::Test {
protected:
    PendingSignatures() { road.service().model().setPollStates("acc1", {1}); }

    testsupport::EnrolledRoad road{{}};
    Companion companion;
    const InitializedModule module;
    CK_FUNCTION_LIST& p11 = module.p11;
    const CK_SLOT_ID slotID = cardSlot(module);
    const HostSigner signer{p11, slotID};
};

TEST_F(PendingSignatures, AServerKilledUnderASignatureFailsItAndItsSlotsWhileLockFreeCallsGoOn) {
    CK_SESSION_HANDLE digests = 0;
    ASSERT_EQ(CKR_OK, p11.C_OpenSession(slotID, CKF_SERIAL_SESSION, nullptr, nullptr, &digests));

    // The signature waits until the server goes.
    std::atomic<bool> signingEnded{false};
    auto signing = std::async(std::launch::async, [this] { return signer.sign(); });
    std::future<Clock::duration> digesting;
    const OnExit release([&] {
        signingEnded = true;
        p11.C_Finalize(nullptr);
    });
    ASSERT_FALSE(awaitRequest(companion).empty()) << road.road().report();
    digesting = std::async(std::launch::async, [&] {
        Clock::duration longest{};
        while (!signingEnded) {
            const auto started = Clock::now();
            CK_MECHANISM sha256{CKM_SHA256, nullptr, 0};
            Bytes in = document;
            Bytes digest(32);
            CK_ULONG length = digest.size();
            EXPECT_EQ(CKR_OK, p11.C_DigestInit(digests, &sha256));
            EXPECT_EQ(CKR_OK, p11.C_Digest(digests, in.data(), in.size(), digest.data(), &length));
            longest = std::max(longest, Clock::now() - started);
        }
        return longest;
    });

    road.road().server().signal(SIGKILL);
    ASSERT_TRUE(road.road().server().waitForExit());
    const auto killed = Clock::now();
    ASSERT_EQ(std::future_status::ready, signing.wait_until(killed + signingHangGuard));
    // The wait notices at its next slice; its read of the request then goes unanswered, and nothing
    // more is asked of the dead server.
    EXPECT_LT(Clock::now() - killed, longestSlice + signingRequestBound + 2s);
    const HostSigner::Signed done = signing.get();
    EXPECT_EQ(CKR_FUNCTION_FAILED, done.rv);
    signingEnded = true;
    ASSERT_EQ(std::future_status::ready, digesting.wait_for(signingHangGuard));
    EXPECT_LT(digesting.get(), signingRequestBound / 2) << "a lock-free call was held up";

    // The run file is left behind; its ports refuse.
    ASSERT_TRUE(std::filesystem::exists(RepoClient::get_server_config_path().toString()));
    const auto polled = Clock::now();
    EXPECT_TRUE(module.slotList().empty());
    EXPECT_LT(Clock::now() - polled, signingRequestBound);
}

int requestPort() {
    int request = 0;
    int publisher = 0;
    RepoClient::get_ports(request, publisher);
    return request;
}

TEST(RestartedServer, TheCardComesBackAndSigns) {
    testsupport::EnrolledRoad road({});
    const InitializedModule module;
    CK_FUNCTION_LIST& p11 = module.p11;
    const HostSigner::Signed before = HostSigner(p11, cardSlot(module)).sign();
    ASSERT_EQ(CKR_OK, before.rv) << road.road().report();

    const int oldPort = requestPort();
    restartServer(road);
    SCOPED_TRACE("request port " + std::to_string(oldPort) + " then " + std::to_string(requestPort()));
    const HostSigner::Signed after = HostSigner(p11, cardSlot(module)).sign();
    ASSERT_EQ(CKR_OK, after.rv) << road.road().report();
    EXPECT_TRUE(verifies(road, testsupport::sha256Of("faults"), after.signature));
}

TEST_F(PendingSignatures, FinalizeEndsTheEventWaiterAndTheSignatureAndDeletesTheRequest) {
    module.drainEvents();

    auto waiter = std::async(std::launch::async, [this] {
        CK_SLOT_ID event = 0;
        return p11.C_WaitForSlotEvent(0, &event, nullptr);
    });
    auto signing = std::async(std::launch::async, [this] { return signer.sign(); });
    const OnExit release([this] { p11.C_Finalize(nullptr); });
    const std::string request = awaitRequest(companion);
    ASSERT_FALSE(request.empty()) << road.road().report();

    const auto finalizing = Clock::now();
    EXPECT_EQ(CKR_OK, p11.C_Finalize(nullptr));
    ASSERT_EQ(std::future_status::ready, waiter.wait_until(finalizing + signingHangGuard));
    EXPECT_EQ(CKR_CRYPTOKI_NOT_INITIALIZED, waiter.get());
    ASSERT_EQ(std::future_status::ready, signing.wait_until(finalizing + signingHangGuard));
    EXPECT_LT(Clock::now() - finalizing, signingRequestBound) << "the signature's wait was not cancelled";
    const CK_RV signResult = signing.get().rv;
    EXPECT_TRUE(signResult == CKR_SESSION_CLOSED || signResult == CKR_CRYPTOKI_NOT_INITIALIZED) << signResult;
    EXPECT_TRUE(companion.read(request).value_or(nlohmann::json()).is_null()) << "the request node is left";
}

// Entries of a directory of /proc/self: open descriptors or threads.
int entriesOf(const char* directory) {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        (void)entry;
        ++count;
    }
    return count;
}

// The process's open descriptors and its threads apart from the service stand-in's request pool.
struct Resources {
    int descriptors;
    int threads;
    friend bool operator<=(const Resources& a, const Resources& b) {
        return a.descriptors <= b.descriptors && a.threads <= b.threads;
    }
    friend std::ostream& operator<<(std::ostream& os, const Resources& r) {
        return os << r.descriptors << " descriptors, " << r.threads << " threads";
    }
};

Resources resourcesOf(fake::FakeSigningService& service) {
    return {entriesOf("/proc/self/fd"), entriesOf("/proc/self/task") - service.poolThreads()};
}

// Whether the resources come down to `baseline`: sockets and threads of finished clients are
// released in the background.
bool settlesTo(const Resources& baseline, fake::FakeSigningService& service) {
    const auto giveUp = Clock::now() + 30s;
    while (!(resourcesOf(service) <= baseline) && Clock::now() < giveUp) std::this_thread::sleep_for(10ms);
    return resourcesOf(service) <= baseline;
}

// QUILLORA_CHURN_ITERATIONS sets the iterations per thread; 500 is the full run (some six minutes
// unsanitised on an idle machine), too long for every build.
int churnIterations() {
    const char* value = std::getenv("QUILLORA_CHURN_ITERATIONS");
    return value != nullptr ? std::atoi(value) : 20;
}

TEST(HostChurn, ManyThreadsSignWhileSlotsArePolledAndNothingGrows) {
    constexpr int threads = 16;
    const int iterations = churnIterations();
    testsupport::EnrolledRoad road(
        withKeyUses(static_cast<std::uint64_t>(threads) * static_cast<std::uint64_t>(iterations) + 10));
    const InitializedModule module;
    CK_FUNCTION_LIST& p11 = module.p11;
    const CK_SLOT_ID slotID = cardSlot(module);
    // One signature first, so that whatever the process keeps for good is there before counting.
    ASSERT_EQ(CKR_OK, HostSigner(p11, slotID).sign().rv) << road.road().report();
    const Resources before = resourcesOf(road.service());

    const Bytes hash = testsupport::sha256Of("faults");
    std::mutex mutex;
    std::map<std::string, int> unexpected;  // "<call> <code>" and how often
    std::atomic<int> unverified{0};
    std::atomic<bool> done{false};
    const auto expect = [&](const char* call, CK_RV rv) {
        if (rv == CKR_OK) return;
        const std::lock_guard<std::mutex> lock(mutex);
        ++unexpected[std::string(call) + " " + std::to_string(rv)];
    };
    std::vector<std::thread> hosts;
    for (int thread = 0; thread < threads; ++thread) {
        hosts.emplace_back([&] {
            for (int iteration = 0; iteration < iterations; ++iteration) {
                const HostSigner signer(p11, slotID);
                Bytes label(64);
                Bytes modulus(256);
                CK_ATTRIBUTE attributes[] = {{CKA_LABEL, label.data(), label.size()},
                                             {CKA_MODULUS, modulus.data(), modulus.size()}};
                expect("C_GetAttributeValue",
                       p11.C_GetAttributeValue(signer.hSession, signer.privateKey, attributes, 2));
                const HostSigner::Signed result = signer.sign();
                expect("C_Sign", result.rv);
                if (result.rv == CKR_OK && !verifies(road, hash, result.signature)) ++unverified;
                expect("C_CloseSession", p11.C_CloseSession(signer.hSession));
            }
        });
    }
    std::thread poller([&] {
        while (!done) {
            CK_ULONG count = 0;
            expect("C_GetSlotList", p11.C_GetSlotList(CK_TRUE, nullptr, &count));
            if (count != 1) expect("slot count", count);
        }
    });
    for (std::thread& host : hosts) host.join();
    done = true;
    poller.join();

    EXPECT_TRUE(unexpected.empty()) << testing::PrintToString(unexpected) << road.road().report();
    EXPECT_EQ(0, unverified.load());
    EXPECT_TRUE(settlesTo(before, road.service())) << resourcesOf(road.service()) << ", before " << before;
}

}  // namespace
