#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "FakeClock.h"
#include "P11/trace/Log.h"
#include "P11/trace/LoggingSetup.h"
#include "StartUpLines.h"
#include "testing/support/ScopedEnvironmentVariable.h"
#include "testing/support/TemporaryDirectory.h"

namespace {

// Library information of the module's form, which the start-up lines are checked against.
const char libraryInfo[] = "Halvenor PKCS#11 Quillora module v0.1, timestamp: " __DATE__ " " __TIME__;

// Each case runs a fresh LoggingSetup, as the module's first load would, against the module state
// of this process, and turns logging off again at the end.
class LoggingSetupTest : public testing::Test {
protected:
    ~LoggingSetupTest() override { ReleaseLogging(); }

    std::string fileConfiguration() const { return "file,msg," + logFile().string(); }
    std::filesystem::path logFile() const { return directory.path() / "p11.log"; }

    std::vector<std::string> fileLines() const {
        std::vector<std::string> lines;
        std::ifstream file(logFile());
        for (std::string line; std::getline(file, line);) {
            lines.push_back(line);
        }
        return lines;
    }

    void run() { setup.run(); }

    testsupport::TemporaryDirectory directory;
    FakeClock clock{1000000};
    testsupport::ScopedEnvironmentVariable variable{"HV_LOG_PKCS11", ""};
    LoggingSetup setup{libraryInfo};
};

TEST_F(LoggingSetupTest, VariableSetBeforeTheFirstRunTurnsLoggingOnAndWritesTheStartUpLines) {
    testsupport::ScopedEnvironmentVariable configured("HV_LOG_PKCS11", fileConfiguration());
    run();
    EXPECT_TRUE(Log::is_valid());

    expectStartUpLines(fileLines());
}

TEST_F(LoggingSetupTest, VariableSetLaterCountsOnlyFrom15000MillisecondsAfterTheFirstRun) {
    run();
    EXPECT_FALSE(Log::is_valid());

    testsupport::ScopedEnvironmentVariable configured("HV_LOG_PKCS11", fileConfiguration());
    clock.advanceMilliseconds(14999);
    run();
    EXPECT_FALSE(Log::is_valid());

    clock.advanceMilliseconds(1);
    run();
    EXPECT_TRUE(Log::is_valid());
    EXPECT_TRUE(fileLines().empty()) << "start-up lines written late";

    // From then on every run builds a new output, also from the same text.
    const auto first = Log::getLogOutput();
    run();
    EXPECT_NE(first, Log::getLogOutput());
}

TEST_F(LoggingSetupTest, EmptyVariableLeavesLoggingAsItWas) {
    {
        testsupport::ScopedEnvironmentVariable configured("HV_LOG_PKCS11", fileConfiguration());
        run();
    }
    const auto output = Log::getLogOutput();
    ASSERT_TRUE(output);
    clock.advanceMilliseconds(20000);
    run();
    EXPECT_EQ(output, Log::getLogOutput());
}

TEST_F(LoggingSetupTest, AnyNonEmptyValueTurnsLoggingOnEvenWithoutAUsableOutput) {
    testsupport::ScopedEnvironmentVariable configured("HV_LOG_PKCS11", "nothing-usable");
    run();
    EXPECT_TRUE(Log::is_valid());
}

}  // namespace
