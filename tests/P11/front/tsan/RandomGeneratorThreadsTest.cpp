// The core's module-wide generator shared by local encryption, which takes no module lock, by
// C_SeedRandom and by every token built while C_GetSlotList follows a changing card.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "P11/front/LibraryExports.h"
#include "P11/objects/Pkcs11ObjectKeyPublicRSA.h"
#include "P11/profile/ProfileTavrel.h"
#include "P11/token/Token.h"
#include "Results.h"
#include "core/Pkcs11Exception.h"
#include "repostandin/ScriptedRepository.h"

namespace {

constexpr int generatorRounds = 40;

}  // namespace

TEST(RandomGeneratorThreads, EncryptionSeedingAndTokenBuildsAtOnce) {
    ScriptedRepository repository;
    repository.placeCard("R0", "alpha", 1);
    Results results;
    results.expect(C_Initialize(nullptr), {CKR_OK});
    CK_ULONG count = 0;

    const CardData card;
    pkcs11::Token token(nullptr, nullptr, std::make_unique<pkcs11::ProfileTavrel>(card));
    pkcs11::Pkcs11ObjectKeyPublicRSA key;
    key.m_pModulus = std::make_shared<core::u1Array>(std::vector<core::u1>(256, 0xC3));
    key.m_pPublicExponent = std::make_shared<core::u1Array>(std::vector<core::u1>{1, 0, 1});

    std::atomic<int> running{2};
    std::vector<std::thread> threads;
    for (int encrypter = 0; encrypter < 2; ++encrypter) {
        threads.emplace_back([&] {
            for (int round = 0; round < generatorRounds; ++round) {
                core::u1Array data(std::vector<core::u1>(32, static_cast<core::u1>(round)));
                std::vector<unsigned char> cipherText(256);
                try {
                    token.encrypt(&key, &data, CKM_RSA_PKCS, cipherText.data());
                } catch (const pkcs11::Pkcs11Exception& e) {
                    results.expect(e.getError(), {});
                }
            }
            --running;
        });
    }
    threads.emplace_back([&] {
        // Seeds through a session on the card's current slot, opening a new one when the slot goes.
        CK_BYTE seed[16] = {};
        while (running > 0) {
            CK_SLOT_ID current = 0;
            CK_ULONG slots = 1;
            CK_SESSION_HANDLE seeding = 0;
            if (C_GetSlotList(CK_TRUE, &current, &slots) != CKR_OK || slots == 0 ||
                C_OpenSession(current, CKF_SERIAL_SESSION, nullptr, nullptr, &seeding) != CKR_OK) {
                continue;
            }
            CK_RV rv = CKR_OK;
            while (running > 0 && (rv = C_SeedRandom(seeding, seed, sizeof seed)) == CKR_OK) {
            }
            results.expect(rv, {CKR_OK, CKR_SESSION_HANDLE_INVALID});
        }
    });
    threads.emplace_back([&] {
        // Every poll finds a changed card, so its slot builds a new token.
        for (int round = 0; running > 0; ++round) {
            repository.placeCard("R0", "alpha", 10 + round);
            results.expect(C_GetSlotList(CK_TRUE, nullptr, &count), {CKR_OK});
        }
    });
    for (std::thread& thread : threads) thread.join();
    results.expect(C_Finalize(nullptr), {CKR_OK});
    EXPECT_EQ(0, results.unexpected);
}
