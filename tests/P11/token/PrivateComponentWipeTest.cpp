#include <gtest/gtest.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>

#include "P11/profile/ProfileTavrel.h"
#include "P11/token/Slot.h"
#include "P11/token/SlotIdManager.h"
#include "P11/token/Token.h"
#include "RepoClient/CardData.h"
#include "repostandin/TempHome.h"
#include "tests/P11/objects/AttributeHelpers.h"
#include "tests/core/DeadFrames.h"

// Key material must not stay behind in freed memory. This program's array delete looks at
// every block it frees while a case watches, and counts the blocks that still hold the key
// bytes; the dead frames a piece of work leaves on its thread's stack are searched for them too.
namespace {

std::atomic<bool> watching{false};
std::atomic<int> blocksStillHoldingKey{0};
const p11test::Bytes keyBytes(40, 0xC3);

void inspect(void* block) {
    if (block == nullptr || !watching) {
        return;
    }
    const auto* bytes = static_cast<const CK_BYTE*>(block);
    const std::size_t size = malloc_usable_size(block);
    if (std::search(bytes, bytes + size, keyBytes.begin(), keyBytes.end()) != bytes + size) {
        ++blocksStillHoldingKey;
    }
}

}  // namespace

void* operator new[](std::size_t size) {
    if (void* block = std::malloc(size == 0 ? 1 : size)) {
        return block;
    }
    throw std::bad_alloc();
}

void operator delete[](void* block) noexcept {
    inspect(block);
    std::free(block);
}

void operator delete[](void* block, std::size_t) noexcept { operator delete[](block); }

namespace p11test {
namespace {

// Counts the freed blocks that still hold the key bytes while the action runs.
template <class Action>
int keyBlocksFreedDuring(Action action) {
    blocksStillHoldingKey = 0;
    watching = true;
    action();
    watching = false;
    return blocksStillHoldingKey;
}

std::unique_ptr<pkcs11::RSAPrivateKeyObject> keyHoldingPrime() {
    auto key = std::make_unique<pkcs11::RSAPrivateKeyObject>();
    EXPECT_EQ(setValue(*key, of(CKA_PRIME_1, keyBytes), true), CKR_OK);
    return key;
}

// Shows that the watch sees key bytes that are freed without a wipe.
TEST(PrivateComponentWipe, UnwipedBytesAreSeen) {
    auto label = std::make_unique<pkcs11::StorageObject>();
    label->m_pLabel = arrayOf(keyBytes);
    EXPECT_GE(keyBlocksFreedDuring([&] { label.reset(); }), 1);
}

TEST(PrivateComponentWipe, WipedWhenTheKeyIsDestroyed) {
    auto key = keyHoldingPrime();
    EXPECT_EQ(keyBlocksFreedDuring([&] { key.reset(); }), 0);
}

TEST(PrivateComponentWipe, WipedWhenTheComponentIsReplaced) {
    auto key = keyHoldingPrime();
    EXPECT_EQ(keyBlocksFreedDuring([&] { ASSERT_EQ(setValue(*key, of(CKA_PRIME_1, {0x01}), true), CKR_OK); }),
              0);
}

// An application's seed is as secret as key material: neither the blocks freed nor the frames
// left on the stack while it is mixed in keep it. Watching the freed blocks writes frames over the
// stack, so each look has a run of its own. The token's construction has already resolved the
// library functions a digest calls, whose resolver would save the vector registers on the stack.
TEST(PrivateComponentWipe, WipedWhenASeedIsMixedIn) {
    const CardData card;
    pkcs11::Token token(nullptr, nullptr, std::make_unique<pkcs11::ProfileTavrel>(card));
    const auto mixIn = [&] { token.seedRandom(keyBytes.data(), keyBytes.size()); };
    EXPECT_EQ(keyBlocksFreedDuring(mixIn), 0);
    EXPECT_FALSE(dead_frames::hold(keyBytes, mixIn));
}

// So is the PIN an application logs in with, which reaches the device when nobody is logged in.
TEST(PrivateComponentWipe, WipedWhenALoginEnds) {
    TempHome home;
    home.writeRunFile(::getpid(), 1, 2);
    boost::mutex slotMutex;
    pkcs11::Slot slot(std::make_shared<pkcs11::Device>("R", CardData()),
                      std::make_shared<pkcs11::SlotIdManager>(), slotMutex);
    slot.refreshSlot();
    const CK_SESSION_HANDLE hSession = slot.addSession(slot.getSlotId(), true);
    slot.logout(hSession);
    CK_BYTE pin[40];
    std::copy(keyBytes.begin(), keyBytes.end(), pin);
    EXPECT_EQ(keyBlocksFreedDuring([&] { slot.login(hSession, CKU_USER, pin, sizeof pin); }), 0);
    EXPECT_EQ(CKU_USER, slot.getUserType(slot.getSlotId()));
}

TEST(PrivateComponentWipe, WipedWhenACopyIsDestroyed) {
    const auto key = keyHoldingPrime();
    auto copy = std::make_unique<pkcs11::RSAPrivateKeyObject>(key.get());
    EXPECT_EQ(keyBlocksFreedDuring([&] { copy.reset(); }), 0);
}

}  // namespace
}  // namespace p11test
