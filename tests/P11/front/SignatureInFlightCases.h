#pragma once
// A signature that waits in the token's signing step while other threads use the library: the
// sixteen cryptographic exports take no module lock, so everything else goes on, and closing the
// session, finalising or losing the card cancels the signature without waiting for it. Shared by
// the sanitizer builds.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <thread>
#include <vector>

#include "FakeSignStep.h"
#include "P11/front/LibraryExports.h"
#include "repostandin/ScriptedRepository.h"

class SignatureInFlight : public testing::Test {
protected:
    SignatureInFlight() {
        repository.placeCard("R0", "alpha", 0x2A);
        openSession();
    }
    ~SignatureInFlight() override {
        if (signer.joinable()) signer.join();
        C_Finalize(nullptr);
    }

    // Initialises the library, opens a session on the card and finds its private key.
    void openSession() {
        EXPECT_EQ(CKR_OK, C_Initialize(nullptr));
        CK_SLOT_ID slotID = 0;
        CK_ULONG count = 1;
        EXPECT_EQ(CKR_OK, C_GetSlotList(CK_TRUE, &slotID, &count));
        EXPECT_EQ(CKR_OK,
                  C_OpenSession(slotID, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &hSession));
        CK_OBJECT_CLASS privateKeyClass = CKO_PRIVATE_KEY;
        CK_ATTRIBUTE byClass{CKA_CLASS, &privateKeyClass, sizeof privateKeyClass};
        EXPECT_EQ(CKR_OK, C_FindObjectsInit(hSession, &byClass, 1));
        EXPECT_EQ(CKR_OK, C_FindObjects(hSession, &privateKey, 1, &count));
        EXPECT_EQ(CKR_OK, C_FindObjectsFinal(hSession));
    }

    CK_RV sign() {
        CK_MECHANISM mechanism{CKM_SHA256_RSA_PKCS, nullptr, 0};
        const CK_RV initialised = C_SignInit(hSession, &mechanism, privateKey);
        if (initialised != CKR_OK) return initialised;
        CK_BYTE data[] = {'d', 'o', 'c'};
        std::vector<CK_BYTE> out(256);
        CK_ULONG length = out.size();
        return C_Sign(hSession, data, sizeof data, out.data(), &length);
    }

    // Starts a signature on a thread of its own and returns once it waits in the signing step.
    void startSigning() {
        signer = std::thread([this] { signed_ = sign(); });
        ASSERT_TRUE(signStep.waitUntilBlocked());
    }
    CK_RV signatureResult() {
        signer.join();
        return signed_;
    }

    ScriptedRepository repository;
    FakeSignStep signStep;
    CK_SESSION_HANDLE hSession = 0;
    CK_OBJECT_HANDLE privateKey = 0;
    std::thread signer;
    CK_RV signed_ = CKR_GENERAL_ERROR;
};

TEST_F(SignatureInFlight, OtherCallsGoOnWhileTheTokenSigns) {
    signStep.blocks();
    startSigning();

    CK_ULONG count = 0;
    EXPECT_EQ(CKR_OK, C_GetSlotList(CK_TRUE, nullptr, &count));
    EXPECT_EQ(CKR_OK, C_FindObjectsInit(hSession, nullptr, 0));
    std::vector<CK_OBJECT_HANDLE> handles(8);
    EXPECT_EQ(CKR_OK, C_FindObjects(hSession, handles.data(), handles.size(), &count));
    EXPECT_EQ(CKR_OK, C_FindObjectsFinal(hSession));
    std::vector<CK_BYTE> label(64);
    CK_ATTRIBUTE attribute{CKA_LABEL, label.data(), label.size()};
    EXPECT_EQ(CKR_OK, C_GetAttributeValue(hSession, privateKey, &attribute, 1));

    // The session's signature is in flight: a second call is refused and changes nothing.
    CK_BYTE data[] = {'x'};
    std::vector<CK_BYTE> out(256);
    CK_ULONG length = out.size();
    EXPECT_EQ(CKR_OPERATION_ACTIVE, C_Sign(hSession, data, sizeof data, out.data(), &length));
    EXPECT_EQ(CKR_OPERATION_ACTIVE, C_SignUpdate(hSession, data, sizeof data));
    EXPECT_EQ(CKR_OPERATION_ACTIVE, C_SignFinal(hSession, out.data(), &length));

    signStep.release();
    EXPECT_EQ(CKR_OK, signatureResult());
    EXPECT_EQ(CKR_OPERATION_NOT_INITIALIZED, C_Sign(hSession, data, sizeof data, out.data(), &length));
}

TEST_F(SignatureInFlight, CancellingCallsReturnAtOnceAndTheSignatureAnswersWhy) {
    const std::filesystem::path runFile = repository.home().runFilePath();
    const std::filesystem::path keptRunFile = runFile.string() + ".kept";
    const struct {
        const char* what;
        // Whether the signing step ends its wait when the signature is cancelled; when it does
        // not, the cancelling call has returned while the step still waits.
        bool heedsCancel;
        std::function<void()> cancel;
        CK_RV signature;
    } cases[] = {
        {"C_CloseSession", false, [this] { EXPECT_EQ(CKR_OK, C_CloseSession(hSession)); },
         CKR_SESSION_CLOSED},
        {"C_CloseAllSessions", false, [] { EXPECT_EQ(CKR_OK, C_CloseAllSessions(0)); }, CKR_SESSION_CLOSED},
        {"C_Finalize", false, [] { EXPECT_EQ(CKR_OK, C_Finalize(nullptr)); }, CKR_CRYPTOKI_NOT_INITIALIZED},
        {"the run file gone", true,
         [&] {
             std::filesystem::rename(runFile, keptRunFile);
             CK_ULONG count = 0;
             EXPECT_EQ(CKR_OK, C_GetSlotList(CK_FALSE, nullptr, &count));
             EXPECT_EQ(0u, count);
             std::filesystem::rename(keptRunFile, runFile);
         },
         CKR_DEVICE_REMOVED},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.what);
        signStep.blocks(row.heedsCancel);
        startSigning();
        row.cancel();
        if (!row.heedsCancel) {
            EXPECT_EQ(1, signStep.blocked());
            signStep.release();
        }
        EXPECT_EQ(row.signature, signatureResult());
        // A fresh library and session for the next row.
        C_Finalize(nullptr);
        openSession();
    }
}
