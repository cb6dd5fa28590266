// The exported functions for slots, tokens and sessions. Those the module cannot serve yet answer
// as the functions that do no work.

#include <p11-kit/pkcs11.h>

#include "P11/pkcs11/ExportedCall.h"
#include "P11/pkcs11/Log.h"
#include "P11/pkcs11/Pkcs11Instance.h"

using pkcs11::ExportedCall;

CK_RV C_GetSlotList(CK_BBOOL tokenPresent, CK_SLOT_ID_PTR pSlotList, CK_ULONG_PTR pulCount) {
    // Everything runs inside underApiLock, the first read of *pulCount included.
    return ExportedCall::underApiLock([&] {
        // The size of the caller's array: after CKR_BUFFER_TOO_SMALL the count exceeds it.
        const CK_ULONG capacity = pulCount != nullptr ? *pulCount : 0;
        // The three callables log the argument, do the work on the instance and log the result.
        // The last needs the capacity saved above because the work overwrites *pulCount: with room
        // for 4 and no slot, capacity stays 4 while the count becomes 0.
        return ExportedCall::working(
            "C_GetSlotList", [&] { Log::log("C_GetSlotList tokenPresent [%d]", tokenPresent); },
            [&](pkcs11::Pkcs11Instance& instance) {
                // getSlotList writes through this pointer unchecked, so a null one must stop here.
                // A null pSlotList goes through, as it is how a caller asks for the count alone.
                if (pulCount == nullptr) {
                    return CKR_ARGUMENTS_BAD;
                }
                instance.getSlotList(tokenPresent, pSlotList, pulCount);
                return CKR_OK;
            },
            [&] {
                Log::out("C_GetSlotList");
                Log::logCK_SLOT_ID_PTR("C_GetSlotList", pSlotList, pulCount, capacity);
            });
    });
}

CK_RV C_GetSlotInfo(CK_SLOT_ID, CK_SLOT_INFO_PTR) { return ExportedCall::refused("C_GetSlotInfo"); }

CK_RV C_GetTokenInfo(CK_SLOT_ID, CK_TOKEN_INFO_PTR) { return ExportedCall::refused("C_GetTokenInfo"); }

// The flags are not read, so CKF_DONT_BLOCK makes no difference.
CK_RV C_WaitForSlotEvent(CK_FLAGS, CK_SLOT_ID_PTR, CK_VOID_PTR) {
    return ExportedCall::refused("C_WaitForSlotEvent");
}

CK_RV C_GetMechanismList(CK_SLOT_ID, CK_MECHANISM_TYPE_PTR, CK_ULONG_PTR) {
    return ExportedCall::refused("C_GetMechanismList");
}

CK_RV C_GetMechanismInfo(CK_SLOT_ID, CK_MECHANISM_TYPE, CK_MECHANISM_INFO_PTR) {
    return ExportedCall::refused("C_GetMechanismInfo");
}

CK_RV C_InitToken(CK_SLOT_ID, CK_UTF8CHAR_PTR, CK_ULONG, CK_UTF8CHAR_PTR) {
    return ExportedCall::refused("C_InitToken");
}

CK_RV C_InitPIN(CK_SESSION_HANDLE, CK_UTF8CHAR_PTR, CK_ULONG) { return ExportedCall::refused("C_InitPIN"); }

// Neither PIN is read, so nothing is compared or changed here.
CK_RV C_SetPIN(CK_SESSION_HANDLE, CK_UTF8CHAR_PTR, CK_ULONG, CK_UTF8CHAR_PTR, CK_ULONG) {
    return ExportedCall::refused("C_SetPIN");
}

// Writes no handle: the caller's variable keeps its old value and must not be used as a session.
CK_RV C_OpenSession(CK_SLOT_ID, CK_FLAGS, CK_VOID_PTR, CK_NOTIFY, CK_SESSION_HANDLE_PTR) {
    return ExportedCall::refused("C_OpenSession");
}

CK_RV C_CloseSession(CK_SESSION_HANDLE) { return ExportedCall::refused("C_CloseSession"); }

CK_RV C_CloseAllSessions(CK_SLOT_ID) { return ExportedCall::refused("C_CloseAllSessions"); }

CK_RV C_GetSessionInfo(CK_SESSION_HANDLE, CK_SESSION_INFO_PTR) {
    return ExportedCall::refused("C_GetSessionInfo");
}

// The PIN and its length are not read, and no login role is set here.
CK_RV C_Login(CK_SESSION_HANDLE, CK_USER_TYPE, CK_UTF8CHAR_PTR, CK_ULONG) {
    return ExportedCall::refused("C_Login");
}

CK_RV C_Logout(CK_SESSION_HANDLE) { return ExportedCall::refused("C_Logout"); }
