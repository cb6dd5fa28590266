#pragma once
// The exports that write into an application's array or buffer, each given one of no elements that
// ends where the application's memory ends: neither the call nor its trace reads it, with the trace
// off and on. The including program says where memory ends: at a guard page, or at the end of a
// heap block under AddressSanitizer.

#include <gtest/gtest.h>
#include <p11-kit/pkcs11.h>

#include <iterator>
#include <optional>
#include <string>

#include "P11/front/LibraryExports.h"
#include "repostandin/ScriptedRepository.h"
#include "tests/P11/trace/ScopedModuleLogging.h"

namespace outputarrays {

// The library initialised with one card of a 2048-bit key in a scripted repository.
class CardModule {
public:
    CardModule() {
        repository.placeCard("R0", "alpha", 1);
        EXPECT_EQ(CKR_OK, C_Initialize(nullptr));
        CK_ULONG count = 1;
        EXPECT_EQ(CKR_OK, C_GetSlotList(CK_TRUE, &slotID, &count));
        EXPECT_EQ(1u, count);
    }
    ~CardModule() { C_Finalize(nullptr); }
    CardModule(const CardModule&) = delete;
    CardModule& operator=(const CardModule&) = delete;

    ScriptedRepository repository;
    CK_SLOT_ID slotID = 0;
};

// A session of its own for one case, with the handle of the card's object of each key class.
struct CaseSession {
    CK_SLOT_ID slotID;
    CK_SESSION_HANDLE hSession;
    CK_OBJECT_HANDLE publicKey;
    CK_OBJECT_HANDLE privateKey;
};

inline CK_OBJECT_HANDLE firstObjectOf(CK_SESSION_HANDLE hSession, CK_OBJECT_CLASS objectClass) {
    CK_ATTRIBUTE byClass{CKA_CLASS, &objectClass, sizeof objectClass};
    CK_OBJECT_HANDLE found = CK_INVALID_HANDLE;
    CK_ULONG count = 0;
    EXPECT_EQ(CKR_OK, C_FindObjectsInit(hSession, &byClass, 1));
    EXPECT_EQ(CKR_OK, C_FindObjects(hSession, &found, 1, &count));
    EXPECT_EQ(CKR_OK, C_FindObjectsFinal(hSession));
    EXPECT_EQ(1u, count) << objectClass;
    return found;
}

struct OutputArrayCase {
    const char* name;
    CK_RV expected;
    // Calls the export with `end` as its output array or buffer, of no elements.
    CK_RV (*call)(const CaseSession& session, void* end);
};

inline CK_BYTE data[] = {'a', 'b', 'c'};

inline const OutputArrayCase cases[] = {
    {"C_FindObjects", CKR_OK,
     [](const CaseSession& session, void* end) {
         EXPECT_EQ(CKR_OK, C_FindObjectsInit(session.hSession, nullptr, 0));
         CK_ULONG count = 7;
         const CK_RV rv = C_FindObjects(session.hSession, static_cast<CK_OBJECT_HANDLE_PTR>(end), 0, &count);
         EXPECT_EQ(0u, count);
         return rv;
     }},
    {"C_GetSlotList", CKR_BUFFER_TOO_SMALL,
     [](const CaseSession&, void* end) {
         CK_ULONG count = 0;
         return C_GetSlotList(CK_TRUE, static_cast<CK_SLOT_ID_PTR>(end), &count);
     }},
    {"C_GetMechanismList", CKR_BUFFER_TOO_SMALL,
     [](const CaseSession& session, void* end) {
         CK_ULONG count = 0;
         return C_GetMechanismList(session.slotID, static_cast<CK_MECHANISM_TYPE_PTR>(end), &count);
     }},
    // One attribute of each kind the trace renders.
    {"C_GetAttributeValue", CKR_BUFFER_TOO_SMALL,
     [](const CaseSession& session, void* end) {
         CK_ATTRIBUTE values[] = {{CKA_CLASS, end, 0},      {CKA_TOKEN, end, 0},
                                  {CKA_KEY_TYPE, end, 0},   {CKA_MODULUS_BITS, end, 0},
                                  {CKA_START_DATE, end, 0}, {CKA_MODULUS, end, 0},
                                  {CKA_LABEL, end, 0},      {CKA_KEY_GEN_MECHANISM, end, 0}};
         return C_GetAttributeValue(session.hSession, session.publicKey, values, std::size(values));
     }},
    {"C_Digest", CKR_BUFFER_TOO_SMALL,
     [](const CaseSession& session, void* end) {
         CK_MECHANISM sha256{CKM_SHA256, nullptr, 0};
         EXPECT_EQ(CKR_OK, C_DigestInit(session.hSession, &sha256));
         CK_ULONG length = 0;
         return C_Digest(session.hSession, data, sizeof data, static_cast<CK_BYTE_PTR>(end), &length);
     }},
    {"C_DigestFinal", CKR_BUFFER_TOO_SMALL,
     [](const CaseSession& session, void* end) {
         CK_MECHANISM sha256{CKM_SHA256, nullptr, 0};
         EXPECT_EQ(CKR_OK, C_DigestInit(session.hSession, &sha256));
         EXPECT_EQ(CKR_OK, C_DigestUpdate(session.hSession, data, sizeof data));
         CK_ULONG length = 0;
         return C_DigestFinal(session.hSession, static_cast<CK_BYTE_PTR>(end), &length);
     }},
    {"C_Sign", CKR_BUFFER_TOO_SMALL,
     [](const CaseSession& session, void* end) {
         CK_MECHANISM sha256Rsa{CKM_SHA256_RSA_PKCS, nullptr, 0};
         EXPECT_EQ(CKR_OK, C_SignInit(session.hSession, &sha256Rsa, session.privateKey));
         CK_ULONG length = 0;
         return C_Sign(session.hSession, data, sizeof data, static_cast<CK_BYTE_PTR>(end), &length);
     }},
    {"C_SignFinal", CKR_BUFFER_TOO_SMALL,
     [](const CaseSession& session, void* end) {
         CK_MECHANISM sha256Rsa{CKM_SHA256_RSA_PKCS, nullptr, 0};
         EXPECT_EQ(CKR_OK, C_SignInit(session.hSession, &sha256Rsa, session.privateKey));
         EXPECT_EQ(CKR_OK, C_SignUpdate(session.hSession, data, sizeof data));
         CK_ULONG length = 0;
         return C_SignFinal(session.hSession, static_cast<CK_BYTE_PTR>(end), &length);
     }},
    {"C_Encrypt", CKR_OPERATION_NOT_INITIALIZED,
     [](const CaseSession& session, void* end) {
         CK_ULONG length = 0;
         return C_Encrypt(session.hSession, data, sizeof data, static_cast<CK_BYTE_PTR>(end), &length);
     }},
    {"C_Decrypt", CKR_OPERATION_NOT_INITIALIZED,
     [](const CaseSession& session, void* end) {
         CK_ULONG length = 0;
         return C_Decrypt(session.hSession, data, sizeof data, static_cast<CK_BYTE_PTR>(end), &length);
     }},
    {"C_GenerateRandom", CKR_ARGUMENTS_BAD,
     [](const CaseSession& session, void* end) {
         return C_GenerateRandom(session.hSession, static_cast<CK_BYTE_PTR>(end), 0);
     }},
};

// Runs every case on a session of its own, with the trace off, then on; `end` is where the
// application's memory ends.
inline void expectNothingReadAt(void* end) {
    const CardModule module;
    for (const bool traced : {false, true}) {
        std::optional<ScopedModuleLogging> logging;
        if (traced) logging.emplace();
        for (const OutputArrayCase& row : cases) {
            SCOPED_TRACE(testing::Message() << row.name << (traced ? ", trace on" : ", trace off"));
            CK_SESSION_HANDLE hSession = 0;
            ASSERT_EQ(CKR_OK, C_OpenSession(module.slotID, CKF_SERIAL_SESSION, nullptr, nullptr, &hSession));
            const CaseSession session{module.slotID, hSession, firstObjectOf(hSession, CKO_PUBLIC_KEY),
                                      firstObjectOf(hSession, CKO_PRIVATE_KEY)};
            const std::string trace = traceOf([&] { EXPECT_EQ(row.expected, row.call(session, end)); });
            EXPECT_EQ(traced, trace.find(std::string("Exit: ") + row.name) != std::string::npos) << trace;
            EXPECT_EQ(CKR_OK, C_CloseSession(hSession));
        }
    }
}

}  // namespace outputarrays
