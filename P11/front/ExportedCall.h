#pragma once

#include <p11-kit/pkcs11.h>

#include <boost/thread/lock_guard.hpp>
#include <memory>

#include "P11/front/Globals.h"
#include "P11/token/Pkcs11Instance.h"
#include "P11/token/Slot.h"
#include "P11/trace/Log.h"
#include "core/Pkcs11Exception.h"

namespace pkcs11 {

// CKR_OK while the library is initialised, else CKR_CRYPTOKI_NOT_INITIALIZED.
CK_RV checkForApiInitialisation();

// The pieces every exported function is made of, so that an export only names its lock, its trace
// lines and the one call that does its work. No exception ever leaves an exported function.
class ExportedCall {
public:
    // Whether the trace of a call ends with its "Exit" line.
    enum class Ending { Exit, NoExit };

    ExportedCall() = delete;

    // Runs work; a pkcs11::Pkcs11Exception becomes its code, any other exception CKR_GENERAL_ERROR.
    template <typename Work>
    static CK_RV guarded(Work&& work) noexcept;
    // Runs work; any exception becomes CKR_GENERAL_ERROR.
    template <typename Work>
    static CK_RV failingAsGeneralError(Work&& work) noexcept;
    // Runs body, guarded, while holding the API lock.
    template <typename Body>
    static CK_RV underApiLock(Body&& body) noexcept;
    // The traced frame: "Enter", "In", the entry lines, the start of the measurement, the guarded
    // work, the elapsed time, the result, the exit lines (which begin with Log::out where the
    // function has it), "Exit" unless told otherwise.
    template <typename Entry, typename Work, typename Exit>
    static CK_RV traced(const char* name, Entry&& entryLines, Work&& work, Exit&& exitLines,
                        Ending ending = Ending::Exit) noexcept;
    // The traced frame of a function that works on the instance: CKR_CRYPTOKI_NOT_INITIALIZED
    // without one, otherwise work(instance), which keeps the instance alive for the call.
    template <typename Entry, typename Work, typename Exit>
    static CK_RV working(const char* name, Entry&& entryLines, Work&& work, Exit&& exitLines,
                         Ending ending = Ending::Exit) noexcept;
    // The common shape of a function that works on the instance under the API lock: the lock taken
    // before any trace line, then the working frame.
    template <typename Entry, typename Work, typename Exit>
    static CK_RV locked(const char* name, Entry&& entryLines, Work&& work, Exit&& exitLines,
                        Ending ending = Ending::Exit) noexcept;
    // The part of the common shape that works on one slot: nothing without the slot's device;
    // CKR_TOKEN_NOT_PRESENT when the token test fails; otherwise operation(slot) inside the
    // device's transaction.
    template <typename TokenTest, typename Operation>
    static CK_RV onSlot(Slot& slot, TokenTest&& hasToken, Operation&& operation);
    // onSlot for the slot that holds the session, with the session's token as the token test; the
    // operation returns nothing and the result is CKR_OK unless it raises.
    template <typename Operation>
    static CK_RV onSession(const Pkcs11Instance& instance, CK_SESSION_HANDLE hSession, Operation&& operation);
    // The answer of a function that does no work: CKR_CRYPTOKI_NOT_INITIALIZED before C_Initialize,
    // CKR_FUNCTION_NOT_SUPPORTED after it. Takes no lock.
    static CK_RV refused(const char* name) noexcept;
    // Writes the error line of a refusal: where, then the result's name.
    static void logRefusal(const char* where, CK_RV rv);
};

template <typename Work>
CK_RV ExportedCall::guarded(Work&& work) noexcept {
    try {
        return work();
    } catch (const Pkcs11Exception& e) {
        return e.getError();
    } catch (...) {
        return CKR_GENERAL_ERROR;
    }
}

template <typename Work>
CK_RV ExportedCall::failingAsGeneralError(Work&& work) noexcept {
    try {
        return work();
    } catch (...) {
        return CKR_GENERAL_ERROR;
    }
}

template <typename Body>
CK_RV ExportedCall::underApiLock(Body&& body) noexcept {
    return guarded([&] {
        const boost::lock_guard<boost::mutex> lock(Globals::current().getApiMutex());
        return body();
    });
}

template <typename Entry, typename Work, typename Exit>
CK_RV ExportedCall::traced(const char* name, Entry&& entryLines, Work&& work, Exit&& exitLines,
                           Ending ending) noexcept {
    Log::begin(name);
    Log::in(name);
    entryLines();
    Log::start();
    const CK_RV rv = guarded(work);
    Log::stop(name);
    Log::logCK_RV(name, rv);
    exitLines();
    if (ending == Ending::Exit) {
        Log::end(name);
    }
    return rv;
}

template <typename Entry, typename Work, typename Exit>
CK_RV ExportedCall::working(const char* name, Entry&& entryLines, Work&& work, Exit&& exitLines,
                            Ending ending) noexcept {
    return traced(
        name, entryLines,
        [&] {
            const std::shared_ptr<Pkcs11Instance> instance = Globals::current().getPkcs11Instance();
            return instance ? work(*instance) : CKR_CRYPTOKI_NOT_INITIALIZED;
        },
        exitLines, ending);
}

template <typename Entry, typename Work, typename Exit>
CK_RV ExportedCall::locked(const char* name, Entry&& entryLines, Work&& work, Exit&& exitLines,
                           Ending ending) noexcept {
    return underApiLock([&] { return working(name, entryLines, work, exitLines, ending); });
}

template <typename TokenTest, typename Operation>
CK_RV ExportedCall::onSlot(Slot& slot, TokenTest&& hasToken, Operation&& operation) {
    const std::shared_ptr<Device> device = slot.getDevice();
    if (!device) {
        return CKR_OK;
    }
    if (!hasToken(slot)) {
        return CKR_TOKEN_NOT_PRESENT;
    }
    const DeviceTransaction transaction(*device);
    return operation(slot);
}

template <typename Operation>
CK_RV ExportedCall::onSession(const Pkcs11Instance& instance, CK_SESSION_HANDLE hSession,
                              Operation&& operation) {
    return onSlot(
        *instance.getSlotFromSession(hSession),
        [hSession](const Slot& slot) { return slot.getTokenFromSession(hSession) != nullptr; },
        [&](Slot& slot) {
            operation(slot);
            return CKR_OK;
        });
}

}  // namespace pkcs11
