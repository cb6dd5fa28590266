/*
 * Starts and ends the module, and answers the two calls about the module itself: its description
 * and its table of functions. C_Initialize checks the host's arguments and stores a Pkcs11Instance
 * in the globals, where the exports that need one look it up. C_Finalize wakes blocked slot waits
 * through a shared count and condition, then drops the instance, after which C_Initialize can
 * succeed again. Both change the stored instance under the API lock. C_GetFunctionList needs no
 * instance, so a host can call it before C_Initialize.
 */
#include "P11/front/LibraryExports.h"

#include <boost/thread/lock_guard.hpp>
#include <memory>

#include "P11/device/DeviceMonitor.h"
#include "P11/front/ExportedCall.h"
#include "P11/front/Globals.h"
#include "P11/profile/BlankPadded.h"
#include "P11/token/Pkcs11Instance.h"
#include "P11/token/SlotIdManager.h"
#include "P11/trace/Log.h"
#include "P11/trace/LoggingSetup.h"

using pkcs11::ExportedCall;

namespace {

// CK_INFO keeps its texts in 32-byte fields filled up with blanks and without a closing zero, so
// these 13 and 8 characters leave 19 and 24 blanks.
const char g_stManufacturedId[] = "Halvenor S.A.";
const char g_stLibraryDescription[] = "Quillora";

// The module's one LoggingSetup, run by C_Initialize and C_GetFunctionList.
void InitializeLogging() {
    // Being a function static, it is built once, on the first call, and later calls from either
    // export reuse it.
    static LoggingSetup setup(Globals::getLibraryInfo());
    if (Globals::instance() != nullptr) {
        setup.run();
    }
}

// The answer to the initialisation arguments. The module always locks with its own mutexes and
// never calls the host's callbacks; its ZeroMQ library makes threads of its own.
CK_RV checkInitializeArgs(const CK_C_INITIALIZE_ARGS& args) {
    if (args.pReserved != nullptr) {
        return CKR_ARGUMENTS_BAD;
    }
    if ((args.flags & CKF_LIBRARY_CANT_CREATE_OS_THREADS) != 0) {
        return CKR_NEED_TO_CREATE_THREADS;
    }
    // Each comparison adds 0 or 1, so the sum is the number of callbacks the host supplied, from 0
    // to 4.
    const int callbacks = (args.CreateMutex != nullptr) + (args.DestroyMutex != nullptr) +
                          (args.LockMutex != nullptr) + (args.UnlockMutex != nullptr);
    // Without callbacks the arguments are accepted whether or not CKF_OS_LOCKING_OK is set.
    if (callbacks == 0) {
        return CKR_OK;
    }
    // Four callbacks without the flag, or even one with it, give CKR_CANT_LOCK; two without the
    // flag are an incomplete set and fall through to CKR_ARGUMENTS_BAD.
    if ((args.flags & CKF_OS_LOCKING_OK) != 0 || callbacks == 4) {
        return CKR_CANT_LOCK;
    }
    return CKR_ARGUMENTS_BAD;
}

CK_RV fillLibraryInfo(CK_INFO_PTR pInfo) {
    if (pInfo == nullptr) {
        return CKR_ARGUMENTS_BAD;
    }
    // The same version heads FunctionList below; change the two together.
    pInfo->cryptokiVersion = CK_VERSION{2, 1};
    pkcs11::copyBlankPadded(pInfo->manufacturerID, g_stManufacturedId);
    pInfo->flags = 0;
    pkcs11::copyBlankPadded(pInfo->libraryDescription, g_stLibraryDescription);
    pInfo->libraryVersion = CK_VERSION{0, 1};
    return CKR_OK;
}

// Must run under the API lock, so that the test for an instance and the storing of a new one form
// one step. Null arguments skip the checks.
CK_RV initialize(CK_C_INITIALIZE_ARGS_PTR pInitArgs) {
    Globals& globals = Globals::current();
    CK_RV rv = CKR_OK;
    if (globals.getPkcs11Instance()) {
        rv = CKR_CRYPTOKI_ALREADY_INITIALIZED;
    } else if (pInitArgs != nullptr) {
        // Works on a copy, so the trace and the checks see the same values even if the host
        // changes its structure meanwhile.
        CK_C_INITIALIZE_ARGS args = *pInitArgs;
        Log::logCK_C_INITIALIZE_ARGS_PTR("C_Initialize", &args);
        rv = checkInitializeArgs(args);
    }
    if (rv != CKR_OK) {
        ExportedCall::logRefusal("C_Initialize", rv);
        return rv;
    }
    // The instance is handed the condition that cfinalize notifies and slot waits sleep on.
    globals.setPkcs11Instance(
        std::make_shared<pkcs11::Pkcs11Instance>(globals.getDeviceMonitor(), globals.getSlotIdManager(),
                                                 globals.getSlotMutex(), g_WaitForSlotEventCondition));
    return CKR_OK;
}

}  // namespace

// Logging is set up before the lock and the first trace line.
CK_RV C_Initialize(CK_VOID_PTR pInitArgs) {
    InitializeLogging();
    return ExportedCall::underApiLock([&] {
        return ExportedCall::traced(
            "C_Initialize", [&] { Log::log("C_Initialize pInitArgs [%#02x]", Log::low32(pInitArgs)); },
            [&] {
                return ExportedCall::failingAsGeneralError(
                    [&] { return initialize(static_cast<CK_C_INITIALIZE_ARGS_PTR>(pInitArgs)); });
            },
            [] {});
    });
}

// The frame and the test of pReserved stay outside the API lock, so a refused pointer leaves the
// instance untouched and waits for nobody.
CK_RV C_Finalize(CK_VOID_PTR pReserved) {
    Log::begin("C_Finalize");
    Log::in("C_Finalize");
    Log::log("C_Finalize pReserved: [%#02x]", Log::low32(pReserved));
    CK_RV rv = CKR_ARGUMENTS_BAD;
    if (pReserved != nullptr) {
        ExportedCall::logRefusal("C_Finalize", rv);
    } else {
        rv = ExportedCall::underApiLock([] { return cfinalize(); });
    }
    Log::logCK_RV("C_Finalize", rv);
    Log::end("C_Finalize");
    return rv;
}

// Expects the caller to hold the API lock and does not take it itself.
CK_RV cfinalize() {
    return ExportedCall::failingAsGeneralError([] {
        Globals& globals = Globals::current();
        const std::shared_ptr<pkcs11::Pkcs11Instance> instance = globals.getPkcs11Instance();
        if (!instance) {
            ExportedCall::logRefusal("C_Finalize", CKR_CRYPTOKI_NOT_INITIALIZED);
            return CKR_CRYPTOKI_NOT_INITIALIZED;
        }
        {
            // A waiter compares the count with the value it saw earlier while holding this mutex.
            // Raising it under the same mutex means the change cannot slip between a waiter's test
            // and its sleep.
            const boost::lock_guard<boost::mutex> lock(g_WaitForSlotEventMutex);
            ++g_FinalizeCount;
        }
        g_WaitForSlotEventCondition.notify_all();
        globals.getDeviceMonitor()->stop();
        // The local shared_ptr keeps the instance alive here; the globals let go of it only after
        // the monitor has stopped and finalize has returned.
        instance->finalize();
        globals.setPkcs11Instance(nullptr);
        globals.setSlotIdManager(std::make_shared<pkcs11::SlotIdManager>());
        return CKR_OK;
    });
}

// The answer is the same for every instance, so the parameter is unused; going through locked
// still ties the call to an initialised module.
CK_RV C_GetInfo(CK_INFO_PTR pInfo) {
    return ExportedCall::locked(
        "C_GetInfo", [] {}, [&](pkcs11::Pkcs11Instance&) { return fillLibraryInfo(pInfo); },
        [&] {
            Log::out("C_GetInfo");
            Log::logCK_INFO("C_GetInfo", pInfo);
        });
}

CK_RV C_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR ppFunctionList) {
    return ExportedCall::underApiLock([&] {
        InitializeLogging();
        const auto argumentLine = [&] {
            Log::log("C_GetFunctionList CK_FUNCTION_LIST_PTR_PTR [%#02x]", Log::low32(ppFunctionList));
        };
        return ExportedCall::traced(
            "C_GetFunctionList", argumentLine,
            [&] {
                if (ppFunctionList == nullptr) {
                    return CKR_ARGUMENTS_BAD;
                }
                // Hosts only read through the list; the standard's signature is not const.
                *ppFunctionList = const_cast<CK_FUNCTION_LIST_PTR>(&FunctionList);
                return CKR_OK;
            },
            [&] {
                Log::out("C_GetFunctionList");
                argumentLine();
            });
    });
}

// The entries are matched by position. Many share a signature, such as C_EncryptInit and
// C_DecryptInit, so a swapped pair would still compile and send hosts to the wrong function.
const CK_FUNCTION_LIST FunctionList = {
    {2, 1},
    C_Initialize,
    C_Finalize,
    C_GetInfo,
    C_GetFunctionList,
    C_GetSlotList,
    C_GetSlotInfo,
    C_GetTokenInfo,
    C_GetMechanismList,
    C_GetMechanismInfo,
    C_InitToken,
    C_InitPIN,
    C_SetPIN,
    C_OpenSession,
    C_CloseSession,
    C_CloseAllSessions,
    C_GetSessionInfo,
    C_GetOperationState,
    C_SetOperationState,
    C_Login,
    C_Logout,
    C_CreateObject,
    C_CopyObject,
    C_DestroyObject,
    C_GetObjectSize,
    C_GetAttributeValue,
    C_SetAttributeValue,
    C_FindObjectsInit,
    C_FindObjects,
    C_FindObjectsFinal,
    C_EncryptInit,
    C_Encrypt,
    C_EncryptUpdate,
    C_EncryptFinal,
    C_DecryptInit,
    C_Decrypt,
    C_DecryptUpdate,
    C_DecryptFinal,
    C_DigestInit,
    C_Digest,
    C_DigestUpdate,
    C_DigestKey,
    C_DigestFinal,
    C_SignInit,
    C_Sign,
    C_SignUpdate,
    C_SignFinal,
    C_SignRecoverInit,
    C_SignRecover,
    C_VerifyInit,
    C_Verify,
    C_VerifyUpdate,
    C_VerifyFinal,
    C_VerifyRecoverInit,
    C_VerifyRecover,
    C_DigestEncryptUpdate,
    C_DecryptDigestUpdate,
    C_SignEncryptUpdate,
    C_DecryptVerifyUpdate,
    C_GenerateKey,
    C_GenerateKeyPair,
    C_WrapKey,
    C_UnwrapKey,
    C_DeriveKey,
    C_SeedRandom,
    C_GenerateRandom,
    C_GetFunctionStatus,
    C_CancelFunction,
    C_WaitForSlotEvent,
};
