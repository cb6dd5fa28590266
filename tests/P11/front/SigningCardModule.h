#pragma once

#include <gtest/gtest.h>
#include <p11-kit/pkcs11.h>

#include <memory>
#include <vector>

#include "CardRepository.h"
#include "ModuleCalls.h"
#include "tests/P11/token/SigningCard.h"

// The server with the signing card in its own reader and its CA certificates in the provider,
// started once for a test suite; each test initialises the library and opens a read-write session
// on the card's slot.
class SigningCardModule : public testing::Test {
protected:
    // The card's "serverChangeCounter": its low byte leads every object handle.
    static constexpr std::int64_t serverChangeCounter = 0x12A;
    // The card's objects: the two CA certificates, the key's certificate, public and private key.
    static constexpr CK_OBJECT_HANDLE rootHandle = 0x2A000101;
    static constexpr CK_OBJECT_HANDLE caHandle = 0x2A000102;
    static constexpr CK_OBJECT_HANDLE certificateHandle = 0x2A000104;
    static constexpr CK_OBJECT_HANDLE publicKeyHandle = 0x2A000203;
    static constexpr CK_OBJECT_HANDLE privateKeyHandle = 0x2A001305;

    static void SetUpTestSuite() {
        repository = std::make_unique<CardRepository>();
        const auto patched = repository->companion.patch(
            CardRepository::provider, {{"certificates", SigningCard::get().caCertificateNodes()}});
        ASSERT_TRUE(patched && !patched->is_null());
        repository->addCard("signing", serverChangeCounter, [](nlohmann::json& card) {
            card = SigningCard::get().cardNode("signing", CardRepository::provider, serverChangeCounter);
        });
        repository->placeCard(CardRepository::reader0, "signing");
    }
    static void TearDownTestSuite() { repository.reset(); }

    void SetUp() override {
        ASSERT_EQ(CKR_OK, C_Initialize(nullptr));
        const std::vector<CK_SLOT_ID> slots = slotList(CK_TRUE);
        ASSERT_EQ(1u, slots.size());
        slotID = slots[0];
        hSession = openSession(slotID, readWrite);
    }
    void TearDown() override { C_Finalize(nullptr); }

    // Every handle the running search hands out, asked for `maximum` at a time.
    std::vector<CK_OBJECT_HANDLE> findAll(CK_ULONG maximum = 16) const {
        std::vector<CK_OBJECT_HANDLE> found;
        for (;;) {
            std::vector<CK_OBJECT_HANDLE> handles(maximum);
            CK_ULONG count = 0;
            EXPECT_EQ(CKR_OK, C_FindObjects(hSession, handles.data(), maximum, &count));
            if (count == 0) return found;
            found.insert(found.end(), handles.begin(), handles.begin() + count);
        }
    }

    // A whole search with the template.
    std::vector<CK_OBJECT_HANDLE> search(std::vector<CK_ATTRIBUTE> searchTemplate) const {
        EXPECT_EQ(CKR_OK, C_FindObjectsInit(hSession, searchTemplate.data(), searchTemplate.size()));
        const std::vector<CK_OBJECT_HANDLE> found = findAll();
        EXPECT_EQ(CKR_OK, C_FindObjectsFinal(hSession));
        return found;
    }

    static inline std::unique_ptr<CardRepository> repository;
    CK_SLOT_ID slotID = 0;
    CK_SESSION_HANDLE hSession = 0;
};
