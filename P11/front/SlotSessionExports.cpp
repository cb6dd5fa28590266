// The exported functions for slots, tokens and sessions. Each takes the API lock, traces itself,
// checks its arguments, looks up its slot and hands the work to the instance or the slot.

#include <p11-kit/pkcs11.h>

#include <memory>

#include "P11/front/ExportedCall.h"
#include "P11/front/SlotEventWait.h"
#include "P11/profile/TokenInfo.h"
#include "P11/token/Pkcs11Instance.h"
#include "P11/token/Slot.h"
#include "P11/trace/Log.h"

using pkcs11::ExportedCall;
using pkcs11::Pkcs11Instance;
using pkcs11::Slot;

namespace {

// The token tests of the exports.
auto tokenBySlot(CK_SLOT_ID slotID) {
    // Passes when the slot has a token for this identifier or when a token is inserted at all. The
    // identifier is captured by copy because the lambda outlives the parameter.
    return [slotID](const Slot& slot) { return slot.getToken(slotID) != nullptr || slot.isTokenInserted(); };
}

// Stricter than tokenBySlot: an inserted token that the slot does not hold under this identifier
// is not enough. C_OpenSession uses it, since a session needs a token to belong to.
auto tokenOnly(CK_SLOT_ID slotID) {
    return [slotID](const Slot& slot) { return slot.getToken(slotID) != nullptr; };
}

// For calls that must also work on a slot without a token, such as C_GetSlotInfo and
// C_CloseAllSessions.
bool noTokenTest(const Slot& /*slot*/) { return true; }

// The size of the caller's array as the trace's list dumps take it: after CKR_BUFFER_TOO_SMALL the
// count exceeds it.
CK_ULONG capacityOf(CK_ULONG_PTR pulCount) { return Log::valueAt(pulCount); }

// Runs under the API lock that C_GetTokenInfo takes. The tests go from the instance to the output
// pointer to the slot, and pInfo is not written before it has been tested.
CK_RV tokenInfo(CK_SLOT_ID slotID, CK_TOKEN_INFO_PTR pInfo) {
    const std::shared_ptr<Pkcs11Instance> instance = Globals::current().getPkcs11Instance();
    if (!instance) {
        return CKR_CRYPTOKI_NOT_INITIALIZED;
    }
    Log::log("C_GetTokenInfo slotID: %08Xh", Log::low32(slotID));
    if (pInfo == nullptr) {
        return CKR_ARGUMENTS_BAD;
    }
    // An unknown slot also resets the caller's structure to a default TokenInfo, so a host that
    // ignores the result code does not read what was left there before.
    if (!instance->existSlot(slotID)) {
        *pInfo = pkcs11::TokenInfo();
        return CKR_SLOT_ID_INVALID;
    }
    // Declared before the transaction and so destroyed after it: the slot is still held when the
    // transaction on its device ends.
    const std::shared_ptr<Slot> slot = instance->getSlot(slotID);
    // Spans the whole query, so the device stays in one transaction until this function returns.
    const pkcs11::DeviceTransaction transaction(*slot->getDevice());
    const CK_RV rv = instance->getTokenInfo(slotID, pInfo);
    // The text is built only when the log is valid, which spares the copy and the formatting
    // otherwise.
    if (rv == CKR_OK && Log::is_valid()) {
        Log::log("C_GetTokenInfo: %s", pkcs11::TokenInfo(*pInfo).toString().c_str());
    }
    return rv;
}

}  // namespace

// The capacity is read before the work because getSlotList writes its own count to the same
// variable. If the host has room for 2 and there are 5 slots, the exit dump must stop at 2. A null
// pSlotList passes the test below and goes on as a size query.
CK_RV C_GetSlotList(CK_BBOOL tokenPresent, CK_SLOT_ID_PTR pSlotList, CK_ULONG_PTR pulCount) {
    const CK_ULONG capacity = capacityOf(pulCount);
    return ExportedCall::locked(
        "C_GetSlotList", [&] { Log::log("C_GetSlotList tokenPresent [%d]", tokenPresent); },
        [&](Pkcs11Instance& instance) {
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
}

// A reader can be described while it is empty, so no token is asked for. Among the exports here
// this is the one that passes an Ending to ExportedCall::locked.
CK_RV C_GetSlotInfo(CK_SLOT_ID slotID, CK_SLOT_INFO_PTR pInfo) {
    return ExportedCall::locked(
        "C_GetSlotInfo", [&] { Log::log("C_GetSlotInfo slotID [%ld]", static_cast<long>(slotID)); },
        [&](Pkcs11Instance& instance) {
            if (pInfo == nullptr) {
                return CKR_ARGUMENTS_BAD;
            }
            return ExportedCall::onSlot(*instance.getSlot(slotID), noTokenTest, [&](const Slot& slot) {
                slot.getSlotInfo(slotID, pInfo);
                return CKR_OK;
            });
        },
        [&] {
            Log::out("C_GetSlotInfo");
            Log::logCK_SLOT_INFO_PTR("C_GetSlotInfo", pInfo);
        },
        ExportedCall::Ending::NoExit);
}

// Lighter than the other exports: it writes no begin and end lines, just those of tokenInfo and
// the result code, all under the API lock. The instance test is in tokenInfo because this call
// does not go through ExportedCall::locked.
CK_RV C_GetTokenInfo(CK_SLOT_ID slotID, CK_TOKEN_INFO_PTR pInfo) {
    return ExportedCall::underApiLock([&] {
        const CK_RV rv = ExportedCall::guarded([&] { return tokenInfo(slotID, pInfo); });
        Log::logCK_RV("C_GetTokenInfo", rv);
        return rv;
    });
}

// Does not take the API lock here. SlotEventWait::run takes that same non-recursive mutex for each
// poll, so holding it would deadlock the call, and holding it during the wait would keep
// C_Finalize from ever ending the wait.
CK_RV C_WaitForSlotEvent(CK_FLAGS flags, CK_SLOT_ID_PTR pSlot, CK_VOID_PTR pReserved) {
    const char name[] = "C_WaitForSlotEvent";
    // Runs twice and reads *pSlot each time, so the exit lines show the slot whose event was
    // taken. They are written for every result, also when the wait ended without an event.
    const auto parameterLines = [&] {
        Log::log("C_WaitForSlotEvent flags [%ld]", static_cast<long>(flags));
        Log::log("C_WaitForSlotEvent pSlot [%ld]", static_cast<long>(Log::valueAt(pSlot)));
        Log::log("C_WaitForSlotEvent pReserved [%#02x]", Log::low32(pReserved));
    };
    Log::begin(name);
    Log::in(name);
    parameterLines();
    const CK_RV rv =
        ExportedCall::guarded([&] { return pkcs11::SlotEventWait::run(flags, pSlot, pReserved); });
    Log::logCK_RV(name, rv);
    Log::out(name);
    parameterLines();
    Log::end(name);
    return rv;
}

// As in C_GetSlotList, the size of the caller's array is saved before the slot overwrites the
// count, so the exit dump stays within the array. A null pMechanismList is passed on as a size
// query.
CK_RV C_GetMechanismList(CK_SLOT_ID slotID, CK_MECHANISM_TYPE_PTR pMechanismList, CK_ULONG_PTR pulCount) {
    const CK_ULONG capacity = capacityOf(pulCount);
    return ExportedCall::locked(
        "C_GetMechanismList", [&] { Log::log("C_GetMechanismList slotID: [%#02x]", Log::low32(slotID)); },
        [&](Pkcs11Instance& instance) {
            if (pulCount == nullptr) {
                return CKR_ARGUMENTS_BAD;
            }
            return ExportedCall::onSlot(*instance.getSlot(slotID), tokenBySlot(slotID),
                                        [&](const Slot& slot) {
                                            slot.getMechanismList(slotID, pMechanismList, pulCount);
                                            return CKR_OK;
                                        });
        },
        [&] {
            Log::out("C_GetMechanismList");
            Log::logCK_MECHANISM_TYPE("C_GetMechanismList", pMechanismList, pulCount, capacity);
        });
}

// The mechanism type is neither tested nor traced here; the slot decides whether it knows it.
CK_RV C_GetMechanismInfo(CK_SLOT_ID slotID, CK_MECHANISM_TYPE type, CK_MECHANISM_INFO_PTR pInfo) {
    return ExportedCall::locked(
        "C_GetMechanismInfo", [&] { Log::log("C_GetMechanismInfo slotID [%#02x]", Log::low32(slotID)); },
        [&](Pkcs11Instance& instance) {
            if (pInfo == nullptr) {
                return CKR_ARGUMENTS_BAD;
            }
            return ExportedCall::onSlot(*instance.getSlot(slotID), tokenBySlot(slotID),
                                        [&](const Slot& slot) {
                                            slot.getMechanismInfo(slotID, type, pInfo);
                                            return CKR_OK;
                                        });
        },
        [&] {
            Log::out("C_GetMechanismInfo");
            Log::logCK_MECHANISM_INFO_PTR("C_GetMechanismInfo", pInfo);
        });
}

// Setting up a token is not supported, but that answer comes last: missing arguments, a bad slot
// or a slot without a token are reported first. The trace shows the slot alone, never the PIN or
// the label.
CK_RV C_InitToken(CK_SLOT_ID slotID, CK_UTF8CHAR_PTR pPin, CK_ULONG ulPinLen, CK_UTF8CHAR_PTR pLabel) {
    return ExportedCall::locked(
        "C_InitToken", [&] { Log::log("C_InitToken slotID [%#02x]", Log::low32(slotID)); },
        [&](Pkcs11Instance& instance) {
            if (pPin == nullptr || ulPinLen == 0 || pLabel == nullptr) {
                return CKR_ARGUMENTS_BAD;
            }
            return ExportedCall::onSlot(*instance.getSlot(slotID), tokenBySlot(slotID),
                                        [](const Slot&) { return CKR_FUNCTION_NOT_SUPPORTED; });
        },
        [] {});
}

// Always ends in an error: CKR_FUNCTION_NOT_SUPPORTED once the arguments and the session have
// passed. No token is asked for, and the PIN is not traced.
CK_RV C_InitPIN(CK_SESSION_HANDLE hSession, CK_UTF8CHAR_PTR pPin, CK_ULONG ulPinLen) {
    return ExportedCall::locked(
        "C_InitPIN", [&] { Log::log("C_InitPIN hSession [%#08x]", Log::low32(hSession)); },
        [&](Pkcs11Instance& instance) {
            if (pPin == nullptr || ulPinLen == 0) {
                return CKR_ARGUMENTS_BAD;
            }
            return ExportedCall::onSlot(*instance.getSlotFromSession(hSession), noTokenTest,
                                        [](const Slot&) { return CKR_FUNCTION_NOT_SUPPORTED; });
        },
        [] {});
}

// Checks both PINs for presence, then the session and its token, before it answers that changing a
// PIN is not supported. Neither PIN is traced.
CK_RV C_SetPIN(CK_SESSION_HANDLE hSession, CK_UTF8CHAR_PTR pOldPin, CK_ULONG ulOldLen,
               CK_UTF8CHAR_PTR pNewPin, CK_ULONG ulNewLen) {
    return ExportedCall::locked(
        "C_SetPIN", [&] { Log::log("C_SetPIN  hSession [%#08x]", Log::low32(hSession)); },
        [&](Pkcs11Instance& instance) {
            if (pOldPin == nullptr || ulOldLen == 0 || pNewPin == nullptr || ulNewLen == 0) {
                return CKR_ARGUMENTS_BAD;
            }
            // The counterpart of tokenBySlot for a call that has a session handle instead of a
            // slot identifier.
            const auto sessionTokenOrInserted = [&](const Slot& slot) {
                return slot.getTokenFromSession(hSession) != nullptr || slot.isTokenInserted();
            };
            return ExportedCall::onSlot(*instance.getSlotFromSession(hSession), sessionTokenOrInserted,
                                        [](const Slot&) { return CKR_FUNCTION_NOT_SUPPORTED; });
        },
        [] {});
}

// Uses ExportedCall::traced under the lock instead of ExportedCall::locked, because it has its own
// order of errors, in which the flags outrank a missing instance.
CK_RV C_OpenSession(CK_SLOT_ID slotID, CK_FLAGS flags, CK_VOID_PTR pApplication, CK_NOTIFY Notify,
                    CK_SESSION_HANDLE_PTR phSession) {
    // Takes the format because the entry and exit lines differ in spacing. It reads *phSession
    // when called, so the exit line shows the new handle.
    const auto handleLine = [&](const char* format) {
        Log::log(format, Log::low32(Log::valueAt(phSession)));
    };
    return ExportedCall::underApiLock([&] {
        return ExportedCall::traced(
            "C_OpenSession",
            [&] {
                Log::log("C_OpenSession  slotID [%#02x]", Log::low32(slotID));
                Log::logSessionFlags("C_OpenSession", flags);
                Log::log("C_OpenSession  pApplication [%#02x]", Log::low32(pApplication));
                Log::log("C_OpenSession  Notify [%#02x]", Log::low32(reinterpret_cast<const void*>(Notify)));
                handleLine("C_OpenSession  phSession [%#08x]");
            },
            [&] {
                const std::shared_ptr<Pkcs11Instance> instance = Globals::current().getPkcs11Instance();
                CK_RV rv = !instance              ? CKR_CRYPTOKI_NOT_INITIALIZED
                           : phSession == nullptr ? CKR_ARGUMENTS_BAD
                                                  : CKR_OK;
                // Replaces either error set above. A call with just CKF_RW_SESSION before
                // C_Initialize thus gets CKR_SESSION_PARALLEL_NOT_SUPPORTED and not
                // CKR_CRYPTOKI_NOT_INITIALIZED.
                if ((flags & CKF_SERIAL_SESSION) == 0) {
                    rv = CKR_SESSION_PARALLEL_NOT_SUPPORTED;
                }
                if (rv != CKR_OK) {
                    return rv;
                }
                // The instance is first used here, after the return above has ruled out a null
                // one.
                return ExportedCall::onSlot(*instance->getSlot(slotID), tokenOnly(slotID), [&](Slot& slot) {
                    slot.openSession(slotID, flags, pApplication, Notify, phSession);
                    return CKR_OK;
                });
            },
            [&] {
                Log::out("C_OpenSession");
                handleLine("C_OpenSession phSession [%#08x]");
            });
    });
}

// Handle 0 is the invalid handle of PKCS #11 and gives CKR_ARGUMENTS_BAD without a lookup; other
// handles are left to onSession.
CK_RV C_CloseSession(CK_SESSION_HANDLE hSession) {
    return ExportedCall::locked(
        "C_CloseSession", [&] { Log::log("C_CloseSession hSession [%#08x]", Log::low32(hSession)); },
        [&](Pkcs11Instance& instance) {
            if (hSession == 0) {
                return CKR_ARGUMENTS_BAD;
            }
            return ExportedCall::onSession(instance, hSession,
                                           [&](Slot& slot) { slot.closeSession(hSession); });
        },
        [] {});
}

// Asks for no token, so a host can still clear its sessions after the card has been pulled out.
CK_RV C_CloseAllSessions(CK_SLOT_ID slotID) {
    return ExportedCall::locked(
        "C_CloseAllSessions", [&] { Log::log("C_CloseAllSessions  slotID [%#02x]", Log::low32(slotID)); },
        [&](Pkcs11Instance& instance) {
            return ExportedCall::onSlot(*instance.getSlot(slotID), noTokenTest, [](Slot& slot) {
                slot.closeAllSessions();
                return CKR_OK;
            });
        },
        [] {});
}

// The output pointer is tested before the session, so a null pInfo gives CKR_ARGUMENTS_BAD even
// with an unknown handle.
CK_RV C_GetSessionInfo(CK_SESSION_HANDLE hSession, CK_SESSION_INFO_PTR pInfo) {
    return ExportedCall::locked(
        "C_GetSessionInfo", [&] { Log::log("C_GetSessionInfo hSession [%#08x]", Log::low32(hSession)); },
        [&](Pkcs11Instance& instance) {
            if (pInfo == nullptr) {
                return CKR_ARGUMENTS_BAD;
            }
            return ExportedCall::onSession(instance, hSession,
                                           [&](const Slot& slot) { slot.getSessionInfo(hSession, pInfo); });
        },
        [&] {
            Log::out("C_GetSessionInfo");
            Log::logCK_SESSION_INFO_PTR("C_GetSessionInfo", pInfo);
        });
}

// A null PIN with length 0 is let through, which is how PKCS #11 logs in when the PIN is entered
// outside the host. A null PIN with length 4 is CKR_ARGUMENTS_BAD. The user type goes to the slot
// untested, and neither it nor the PIN is traced.
CK_RV C_Login(CK_SESSION_HANDLE hSession, CK_USER_TYPE userType, CK_UTF8CHAR_PTR pPin, CK_ULONG ulPinLen) {
    return ExportedCall::locked(
        "C_Login", [&] { Log::log("C_Login hSession [%#08x]", Log::low32(hSession)); },
        [&](Pkcs11Instance& instance) {
            if (pPin == nullptr && ulPinLen != 0) {
                return CKR_ARGUMENTS_BAD;
            }
            return ExportedCall::onSession(
                instance, hSession, [&](Slot& slot) { slot.login(hSession, userType, pPin, ulPinLen); });
        },
        [] {});
}

// Whether anyone is logged in is not asked here; the slot gets the call for any session that
// passes onSession.
CK_RV C_Logout(CK_SESSION_HANDLE hSession) {
    return ExportedCall::locked(
        "C_Logout", [&] { Log::log("C_Logout  hSession [%#08x]", Log::low32(hSession)); },
        [&](Pkcs11Instance& instance) {
            return ExportedCall::onSession(instance, hSession, [&](Slot& slot) { slot.logout(hSession); });
        },
        [] {});
}
