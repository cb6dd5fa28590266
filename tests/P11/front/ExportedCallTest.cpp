/*
 * Runs small lambdas through the wrappers of ExportedCall and compares the return value that comes
 * out, whether the lambda returns or throws. The lock test probes the API mutex from inside the
 * body and again afterwards. The last two tests also compare the whole trace text, so the order of
 * its lines is part of what is checked.
 */
#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <stdexcept>
#include <string>

#include "P11/front/ExportedCall.h"
#include "P11/front/Globals.h"
#include "P11/trace/RvException.h"
#include "tests/P11/trace/FakeClock.h"
#include "tests/P11/trace/ScopedModuleLogging.h"

// This process never initialises the library: the module's lifecycle is tested through the shared
// object, one process per case.

using pkcs11::ExportedCall;

// Both wrappers pass a returned value through and differ in what they do with an exception. For a
// thrown CKR_BUFFER_TOO_SMALL, guarded gives CKR_BUFFER_TOO_SMALL and failingAsGeneralError gives
// CKR_GENERAL_ERROR. Exceptions that carry no CK_RV, even a thrown int, end as CKR_GENERAL_ERROR
// in both.
TEST(ExportedCall, TurnsEveryExceptionIntoAReturnValue) {
    const struct {
        const char* what;
        std::function<CK_RV()> work;
        CK_RV guarded;
        CK_RV general;
    } cases[] = {
        {"result", [] { return CKR_FUNCTION_NOT_SUPPORTED; }, CKR_FUNCTION_NOT_SUPPORTED,
         CKR_FUNCTION_NOT_SUPPORTED},
        {"Pkcs11Exception", []() -> CK_RV { throw pkcs11::Pkcs11Exception(CKR_BUFFER_TOO_SMALL); },
         CKR_BUFFER_TOO_SMALL, CKR_GENERAL_ERROR},
        {"RvException",
         []() -> CK_RV {
             // The check throws because CKR_DEVICE_ERROR is not the accepted CKR_OK, so the return
             // after it is not reached.
             pkcs11::Rv(CKR_DEVICE_ERROR).check(CKR_OK);
             return CKR_OK;
         },
         CKR_DEVICE_ERROR, CKR_GENERAL_ERROR},
        {"runtime_error", []() -> CK_RV { throw std::runtime_error("x"); }, CKR_GENERAL_ERROR,
         CKR_GENERAL_ERROR},
        {"bad_alloc", []() -> CK_RV { throw std::bad_alloc(); }, CKR_GENERAL_ERROR, CKR_GENERAL_ERROR},
        {"int", []() -> CK_RV { throw 1; }, CKR_GENERAL_ERROR, CKR_GENERAL_ERROR},
    };
    for (const auto& row : cases) {
        EXPECT_EQ(row.guarded, ExportedCall::guarded(row.work)) << row.what;
        EXPECT_EQ(row.general, ExportedCall::failingAsGeneralError(row.work)) << row.what;
    }
}

TEST(ExportedCall, HoldsTheApiLockForTheBodyOnly) {
    boost::mutex& apiMutex = Globals::current().getApiMutex();
    EXPECT_EQ(CKR_OK, ExportedCall::underApiLock([&] {
                  EXPECT_FALSE(apiMutex.try_lock());
                  return CKR_OK;
              }));
    EXPECT_EQ(CKR_GENERAL_ERROR,
              ExportedCall::underApiLock([]() -> CK_RV { throw std::runtime_error("x"); }));
    // The lock must be free after the normal return and after the throw. The assertion stops the
    // test before it could unlock a mutex it does not own.
    ASSERT_TRUE(apiMutex.try_lock());
    apiMutex.unlock();
}

TEST(ExportedCall, WorkingFrameAnswersNotInitialisedWithoutTheWork) {
    const ScopedModuleLogging logging;
    const FakeClock clock(100);
    bool worked = false;
    // Starts as CKR_OK so that a call which assigned nothing would fail the comparison below.
    CK_RV rv = CKR_OK;
    const std::string trace = traceOf([&] {
        rv = ExportedCall::working(
            "C_Sign", [] { Log::log("entry line"); },
            [&](pkcs11::Pkcs11Instance&) {
                worked = true;
                return CKR_OK;
            },
            [] { Log::log("exit line"); });
    });
    EXPECT_EQ(CKR_CRYPTOKI_NOT_INITIALIZED, rv);
    EXPECT_FALSE(worked);
    EXPECT_EQ(
        "Enter: C_Sign\nIn: C_Sign\nentry line\nC_Sign [Elapsed time 0.000000s.]\n"
        "C_Sign [0x190] [CKR_CRYPTOKI_NOT_INITIALIZED]\nexit line\nExit: C_Sign\n\n",
        trace);
}

TEST(ExportedCall, RefusalsAreTracedWithoutTheFullFrame) {
    const ScopedModuleLogging logging;
    CK_RV rv = CKR_OK;
    // Unlike the working frame, a refusal writes no "In:" line and no elapsed time, so no fake
    // clock is needed.
    EXPECT_EQ("Enter: C_WrapKey\nC_WrapKey [0x190] [CKR_CRYPTOKI_NOT_INITIALIZED]\nExit: C_WrapKey\n\n",
              traceOf([&] { rv = ExportedCall::refused("C_WrapKey"); }));
    EXPECT_EQ(CKR_CRYPTOKI_NOT_INITIALIZED, rv);
    EXPECT_EQ("Error: C_Finalize  CKR_CRYPTOKI_NOT_INITIALIZED\n",
              traceOf([] { ExportedCall::logRefusal("C_Finalize", CKR_CRYPTOKI_NOT_INITIALIZED); }));
}
