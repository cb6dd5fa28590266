// An exception written through a call's logger and turned into the call's return value.

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <exception>
#include <stdexcept>
#include <string>

#include "P11/trace/LogException.h"
#include "core/Pkcs11Exception.h"
#include "tests/hvutil/RecordingOutput.h"

using hv::util::log::LogLevel;

// The default code is the same in each row, so only the exception that carries CKR_PIN_INCORRECT
// can change the result. A null pointer stands for an exception of unknown type and still gets a
// line of its own.
TEST(LogException, WritesTheTextAndEndsTheScopeWithTheCarriedOrTheDefaultCode) {
    const pkcs11::Pkcs11Exception carrying("the PIN is wrong", CKR_PIN_INCORRECT);
    const std::runtime_error plain("no card record");
    const struct {
        const char* what;
        const std::exception* exception;
        CK_RV rv;
        std::string line;
    } cases[] = {
        {"a return value", &carrying, CKR_PIN_INCORRECT, "the PIN is wrong"},
        {"no return value", &plain, CKR_FUNCTION_FAILED, "no card record"},
        {"no exception", nullptr, CKR_FUNCTION_FAILED, "unknown exception"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.what);
        // A new output for each row keeps the count of lines at one.
        const auto output = boost::make_shared<RecordingOutput>();
        const pkcs11::RvLogger logger(output, "C_Login", true);
        EXPECT_EQ(row.rv, pkcs11::LogException(row.exception, CKR_FUNCTION_FAILED, logger));
        // The code must reach the logger as well as the caller, so that both report the same
        // value.
        EXPECT_EQ(row.rv, logger.value());
        // Stops the test here if nothing was written, before lines[0] is read.
        ASSERT_EQ(1u, output->lines.size());
        EXPECT_EQ(LogLevel::Error, output->lines[0].level);
        EXPECT_EQ(row.line, output->lines[0].text);
    }
}
