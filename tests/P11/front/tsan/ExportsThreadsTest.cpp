/*
 * Runs the library's exports from four threads at once and checks both their answers and the trace
 * they write to stderr. One thread initialises and finalises in a loop, one fetches the function
 * list, and two make calls that may find the library in either state. Answers go into one shared
 * Results, and the captured trace is parsed only after all threads have joined.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "P11/front/LibraryExports.h"
#include "Results.h"
#include "tests/P11/trace/FakeClock.h"

namespace {

constexpr int rounds = 200;

}  // namespace

// Lock-free exports trace and test the instance while C_Initialize replaces the log output and
// C_Initialize and C_Finalize replace the instance.
TEST(ExportsThreads, TraceAndLifecycleFromManyThreadsAtOnce) {
    // Set before any thread starts and unset after the joins, because changing the environment
    // while another thread reads it is a data race.
    ASSERT_EQ(0, ::setenv("HV_LOG_PKCS11", "nothing-usable", 1));
    FakeClock clock(1000);
    Results results;
    testing::internal::CaptureStderr();
    results.expect(C_Initialize(nullptr), {CKR_OK});
    results.expect(C_Finalize(nullptr), {CKR_OK});
    // From now on every C_Initialize and C_GetFunctionList reads the variable again and replaces
    // the log output.
    clock.advanceMilliseconds(15000);

    std::vector<std::thread> threads;
    // Only this thread changes the library's state, so both calls must answer CKR_OK; a second
    // initialising thread could get CKR_CRYPTOKI_ALREADY_INITIALIZED.
    threads.emplace_back([&] {
        for (int round = 0; round < rounds; ++round) {
            results.expect(C_Initialize(nullptr), {CKR_OK});
            results.expect(C_Finalize(nullptr), {CKR_OK});
        }
    });
    threads.emplace_back([&] {
        for (int round = 0; round < rounds; ++round) {
            CK_FUNCTION_LIST_PTR list = nullptr;
            results.expect(C_GetFunctionList(&list), {CKR_OK});
        }
    });
    for (int worker = 0; worker < 2; ++worker) {
        threads.emplace_back([&] {
            for (int round = 0; round < rounds; ++round) {
                CK_INFO info{};
                results.expect(C_GetInfo(&info), {CKR_OK, CKR_CRYPTOKI_NOT_INITIALIZED});
                results.expect(C_EncryptUpdate(0, nullptr, 0, nullptr, nullptr),
                               {CKR_FUNCTION_NOT_SUPPORTED, CKR_CRYPTOKI_NOT_INITIALIZED});
                results.expect(C_WrapKey(0, nullptr, 0, 0, nullptr, nullptr),
                               {CKR_FUNCTION_NOT_SUPPORTED, CKR_CRYPTOKI_NOT_INITIALIZED});
                // Unlike the calls above, this one must give the same answer whether or not the
                // library is initialised.
                results.expect(C_CreateObject(0, nullptr, 0, nullptr), {CKR_FUNCTION_NOT_SUPPORTED});
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    const std::string trace = testing::internal::GetCapturedStderr();
    ::unsetenv("HV_LOG_PKCS11");

    EXPECT_EQ(0, results.unexpected);
    // Lines from different threads never mix.
    const std::regex wellFormed(R"(((Enter|In|Out|Exit): C_\w+|C_\w+ .*|Error: C_\w+  CKR_\w+|))");
    std::istringstream lines(trace);
    int count = 0;
    for (std::string line; std::getline(lines, line); ++count) {
        ASSERT_TRUE(std::regex_match(line, wellFormed)) << line;
    }
    // The threads make 200 * (2 + 1 + 2 * 4) = 2200 calls, so the bound of 2000 lines fails a run
    // whose trace is mostly lost. Blank lines count too.
    EXPECT_GT(count, rounds * 10);
}
