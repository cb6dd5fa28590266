// The module as a host application meets it: the shared object loaded by a driver process, one
// process per case, since the module's state lasts as long as the process.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "CardRepository.h"
#include "testing/corvant/ChildProcess.h"
#include "testing/p11driver/FunctionNames.h"
#include "testing/support/OtherUserListener.h"
#include "testing/support/TemporaryDirectory.h"
#include "tests/P11/trace/StartUpLines.h"

namespace {

// Checks the built module from outside, by running programs that load or inspect it: a step
// driver, pkcs11-tool and nm. A typical test lists driver steps beside the line each must print;
// runDriver puts the module path in front, runProgram sets HOME and the logging variable, starts
// the child and collects its exit code and output, and the test compares the lines. The steps of
// one run share a process, so their order decides the answers. Tests that need cards create a
// CardRepository first and let the child inherit HOME; the others get a temporary HOME and see no
// slot.
struct Finished {
    // Holds -1 when the program did not end in time or was ended by a signal.
    int exitCode;
    std::string out;
    std::string err;
};

// A file that cannot be opened gives an empty string, the same as an empty file; a test that cares
// about the difference has to ask whether the file exists.
std::string contentsOf(const std::filesystem::path& path) {
    std::ifstream file(path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// The environment of a host process that preloads the sanitizer runtime (or none) and then the
// libraries (":"-separated, or none) before the module.
std::vector<std::string> preloading(std::string preload, const std::string& libraries) {
    // The order is kept, because the loader takes preloaded libraries from left to right: "a.so"
    // and "b.so" give "a.so:b.so". The colon is added only when both parts are present.
    if (!libraries.empty()) preload += (preload.empty() ? "" : ":") + libraries;
    // With nothing to preload there is no LD_PRELOAD entry at all, rather than an empty one.
    return preload.empty() ? std::vector<std::string>() : std::vector<std::string>{"LD_PRELOAD=" + preload};
}

// System programs are built without the sanitizer that the module may be built with; that
// sanitizer's runtime then has to come first of all.
std::vector<std::string> hostLoading(const std::string& libraries) {
    return preloading(SANITIZER_RUNTIME, libraries);
}

// The driver is built with the module's sanitizer; it names the runtime first only where the
// runtime is a library of its own rather than part of the program.
std::vector<std::string> driverLoading(const std::string& libraries) {
    return preloading(PROGRAM_SANITIZER_RUNTIME, libraries);
}

// The newline that ends the last line adds no empty entry, but blank lines in between are kept:
// "a\n\nb\n" gives "a", "" and "b".
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) {
        lines.push_back(line);
    }
    return lines;
}

// Both texts are 32-character fields padded with blanks: "Halvenor S.A." has 13 characters and
// needs 19 more, "Quillora" has 8 and needs 24.
const std::string infoLine = "C_GetInfo 0x0 cryptokiVersion 2.1 manufacturerID [Halvenor S.A." +
                             std::string(19, ' ') + "] flags 0 libraryDescription [Quillora" +
                             std::string(24, ' ') + "] libraryVersion 0.1";

// The functions whose work the module does not do; they take no lock and ignore their arguments.
const std::vector<std::string> noWorkFunctions = {
    "C_GetFunctionStatus",
    "C_CancelFunction",
    "C_GetOperationState",
    "C_SetOperationState",
    "C_WrapKey",
    "C_UnwrapKey",
    "C_DeriveKey",
    "C_VerifyRecoverInit",
    "C_VerifyRecover",
    "C_DigestEncryptUpdate",
    "C_DecryptDigestUpdate",
    "C_SignEncryptUpdate",
    "C_DecryptVerifyUpdate",
    "C_GenerateKey",
    "C_SignRecoverInit",
    "C_SignRecover",
    "C_CopyObject",
    "C_GetObjectSize",
    "C_EncryptUpdate",
    "C_EncryptFinal",
    "C_DecryptUpdate",
    "C_DecryptFinal",
    "C_DigestKey",
};

class SharedModuleTest : public testing::Test {
protected:
    // Runs a program with HOME in the temporary directory, or where this process's HOME points when
    // told, module logging as given (empty: off) and the further environment variables
    // ("NAME=value").
    Finished runProgram(const std::string& program, const std::vector<std::string>& arguments,
                        const std::string& logging = "", bool inheritHome = false,
                        std::vector<std::string> environment = {}) {
        // The paths are the same for each run of a test. The contents are returned as strings, so
        // an earlier result stays valid when a later run uses the files again.
        const std::filesystem::path out = directory.path() / "stdout";
        const std::filesystem::path err = directory.path() / "stderr";
        const std::string home = inheritHome ? std::getenv("HOME") : directory.path().string();
        environment.push_back("HOME=" + home);
        // Set even when logging is empty, since the empty value is what stands for off.
        environment.push_back("HV_LOG_PKCS11=" + logging);
        testsupport::ChildProcess child(program, arguments, environment, out, err);
        // The value is the raw wait status, which the W... macros below take apart. Without a
        // limit, a module that hangs would hold up the whole test run.
        const std::optional<int> status = child.waitForExit(std::chrono::seconds(60));
        if (!status) {
            ADD_FAILURE() << program << " did not end";
            return {-1, contentsOf(out), contentsOf(err)};
        }
        // A non-fatal check, because GoogleTest's fatal ones cannot be used in a function that
        // returns a value. The caller still gets whatever the program wrote.
        EXPECT_TRUE(WIFEXITED(*status)) << program << " ended by a signal\n" << contentsOf(err);
        return {WIFEXITED(*status) ? WEXITSTATUS(*status) : -1, contentsOf(out), contentsOf(err)};
    }

    // The driver's lines for the steps, each step checked to have run.
    Finished runDriver(std::vector<std::string> steps, const std::string& logging = "",
                       bool inheritHome = false, const std::vector<std::string>& environment = {}) {
        // The driver expects the module's path as its first argument and the steps after it. The
        // vector is the function's own copy, so a caller can use its steps again.
        steps.insert(steps.begin(), P11_MODULE);
        Finished finished = runProgram(P11_DRIVER, steps, logging, inheritHome, environment);
        EXPECT_EQ(0, finished.exitCode) << finished.err;
        return finished;
    }

    std::filesystem::path logFile() const { return directory.path() / "p11.log"; }

    // GoogleTest builds a new fixture for each test, so no test sees another's log file or output.
    testsupport::TemporaryDirectory directory;
};

TEST_F(SharedModuleTest, ExportsTheSixtyEightFunctionsAndNothingElse) {
    // The options limit the listing to dynamic symbols that the module itself defines; those it
    // merely imports are left out.
    const Finished nm = runProgram(NM_TOOL, {"-D", "--defined-only", P11_MODULE});
    ASSERT_EQ(0, nm.exitCode) << nm.err;
    std::vector<std::string> exported;
    for (const std::string& line : linesOf(nm.out)) {
        std::istringstream fields(line);
        std::string address, type, name;
        fields >> address >> type >> name;
        // "T" marks a global symbol in the code section, so an exported variable or weak symbol
        // fails here even if its name is expected.
        EXPECT_EQ("T", type) << line;
        exported.push_back(name);
    }
    std::vector<std::string> expected(p11driver::functionNames.begin(), p11driver::functionNames.end());
    // Both lists are sorted because nm's order is not that of the driver's table. Comparing them
    // whole catches a missing name as well as an extra one.
    std::sort(expected.begin(), expected.end());
    std::sort(exported.begin(), exported.end());
    EXPECT_EQ(expected, exported);
}

// Also in a host that has p11-kit's library loaded, which exports the same names: the list still
// holds the module's own functions.
TEST_F(SharedModuleTest, FunctionListBeforeInitialisationHoldsTheExportsInStandardOrder) {
    // The order matters here, unlike in the export test: the driver prints one line for each
    // entry, and the lines are compared in sequence.
    std::vector<std::string> expected = {"C_GetFunctionList 0x0 version 2.1"};
    for (const char* name : p11driver::functionNames) {
        expected.push_back(std::string(name) + " ok");
    }
    expected.push_back("C_GetFunctionList:null 0x7");
    // The second run preloads p11-kit's library. The dynamic linker prefers the first library that
    // defines a name, so a list filled through ordinary symbol lookup would end up with p11-kit's
    // functions.
    for (const std::string loaded : {"", P11KIT_LIBRARY}) {
        SCOPED_TRACE(loaded);
        EXPECT_EQ(expected, linesOf(runDriver({"C_GetFunctionList", "C_GetFunctionList:null"}, "", false,
                                              driverLoading(loaded))
                                        .out));
    }
}

// One process works through the table, so each answer depends on the rows above it. A NULL
// argument to C_GetInfo gives 0x190 before initialisation and 0x7 after it, so the state is
// checked first. The refused C_Finalize:reserved leaves the library running, as the next C_GetInfo
// shows, and a finalised library can be initialised again.
TEST_F(SharedModuleTest, LifecycleAnswers) {
    const struct {
        const char* step;
        std::string line;
    } calls[] = {
        {"C_GetInfo", "C_GetInfo 0x190"},
        {"C_GetInfo:null", "C_GetInfo:null 0x190"},
        {"C_Finalize", "C_Finalize 0x190"},
        {"C_Initialize", "C_Initialize 0x0"},
        {"C_Initialize", "C_Initialize 0x191"},
        {"C_Finalize:reserved", "C_Finalize:reserved 0x7"},
        {"C_GetInfo", infoLine},
        {"C_GetInfo:null", "C_GetInfo:null 0x7"},
        {"C_Finalize", "C_Finalize 0x0"},
        {"C_Finalize", "C_Finalize 0x190"},
        {"C_GetInfo", "C_GetInfo 0x190"},
        {"C_Initialize", "C_Initialize 0x0"},
        {"C_GetInfo", infoLine},
        {"C_Finalize", "C_Finalize 0x0"},
    };
    // The two lists grow together, one printed line for each step, so a mismatch points at the
    // step with the same index.
    std::vector<std::string> steps, expected;
    for (const auto& call : calls) {
        steps.push_back(call.step);
        expected.push_back(call.line);
    }
    EXPECT_EQ(expected, linesOf(runDriver(steps).out));
}

// The rows also fix which check wins. A set pReserved gives 0x7 even with flag 1, which alone
// gives 0x9; flag 1 in turn wins over callbacks, as 3:4:0 shows. A lone callback gives 0x7 without
// flag 2 and 0xa with it, while all four give 0xa either way.
TEST_F(SharedModuleTest, InitializeArguments) {
    // Steps: C_Initialize:<flags>:<callbacks>:<pReserved set>. Each is followed by C_Finalize, which
    // shows whether the library was initialised. The driver aborts if a callback is ever called.
    const struct {
        const char* step;
        const char* result;
    } cases[] = {
        {"C_Initialize:0:0:1", "0x7"}, {"C_Initialize:1:0:1", "0x7"}, {"C_Initialize:2:0:1", "0x7"},
        {"C_Initialize:2:4:1", "0x7"}, {"C_Initialize:1:0:0", "0x9"}, {"C_Initialize:3:4:0", "0x9"},
        {"C_Initialize:2:4:0", "0xa"}, {"C_Initialize:2:1:0", "0xa"}, {"C_Initialize:0:1:0", "0x7"},
        {"C_Initialize:0:4:0", "0xa"}, {"C_Initialize:2:0:0", "0x0"}, {"C_Initialize:0:0:0", "0x0"},
    };
    std::vector<std::string> steps, expected;
    for (const auto& row : cases) {
        // The C_Finalize after each row returns the library to its starting state, so one row's
        // success cannot turn the next into "already initialised".
        steps.insert(steps.end(), {row.step, "C_Finalize"});
        expected.push_back(std::string(row.step) + " " + row.result);
        // C_Finalize succeeds exactly when the row initialised the library; after a refusal it
        // must report 0x190, which shows that nothing was left half set up.
        expected.push_back(std::string("C_Finalize ") + (std::string(row.result) == "0x0" ? "0x0" : "0x190"));
    }
    EXPECT_EQ(expected, linesOf(runDriver(steps).out));
}

TEST_F(SharedModuleTest, FunctionsWithoutWorkRefuseBeforeAndAfterInitialisation) {
    std::vector<std::string> steps, expected;
    // Adds the step and its expected line together, so the order of the callAll calls below is the
    // order in which the driver runs them.
    const auto callAll = [&](const std::vector<std::string>& names, const char* result) {
        for (const std::string& name : names) {
            steps.push_back(name);
            expected.push_back(name + " " + result);
        }
    };
    // These two answer 0x54, function not supported, whatever the state. The functions in the list
    // above report 0x190 until the library is initialised and 0x54 only then.
    callAll({"C_CreateObject", "C_DestroyObject"}, "0x54");
    callAll(noWorkFunctions, "0x190");
    callAll({"C_Initialize"}, "0x0");
    callAll({"C_CreateObject", "C_DestroyObject"}, "0x54");
    callAll(noWorkFunctions, "0x54");
    EXPECT_EQ(expected, linesOf(runDriver(steps).out));
}

TEST_F(SharedModuleTest, WorkingFunctionsBeforeAndAfterInitialisation) {
    // Called with zeros and NULL pointers; no run file, so no slot. Those whose checks let the
    // arguments through find no session.
    const struct {
        const char* name;
        // 0x190 in each row but C_OpenSession, which looks at its flags first: zero lacks the
        // serial-session flag that the standard demands, so it answers 0xb4 in both states.
        const char* before;
        // 0x7 where an argument check refuses the zeros and NULL pointers, 0xb3 where the call
        // gets as far as looking up session handle 0, and 0x3 for C_CloseAllSessions, since slot 0
        // does not exist.
        const char* after;
    } cases[] = {
        {"C_GetSlotList", "0x190", "0x7"},
        {"C_GetSlotInfo", "0x190", "0x7"},
        {"C_GetTokenInfo", "0x190", "0x7"},
        {"C_WaitForSlotEvent", "0x190", "0x7"},
        {"C_GetMechanismList", "0x190", "0x7"},
        {"C_GetMechanismInfo", "0x190", "0x7"},
        {"C_InitToken", "0x190", "0x7"},
        {"C_InitPIN", "0x190", "0x7"},
        {"C_SetPIN", "0x190", "0x7"},
        {"C_OpenSession", "0xb4", "0xb4"},
        {"C_CloseSession", "0x190", "0x7"},
        {"C_CloseAllSessions", "0x190", "0x3"},
        {"C_GetSessionInfo", "0x190", "0x7"},
        {"C_Login", "0x190", "0xb3"},
        {"C_Logout", "0x190", "0xb3"},
        {"C_GetAttributeValue", "0x190", "0x7"},
        {"C_SetAttributeValue", "0x190", "0x7"},
        {"C_FindObjectsInit", "0x190", "0xb3"},
        {"C_FindObjects", "0x190", "0x7"},
        {"C_FindObjectsFinal", "0x190", "0xb3"},
        {"C_EncryptInit", "0x190", "0x7"},
        {"C_Encrypt", "0x190", "0x7"},
        {"C_DecryptInit", "0x190", "0x7"},
        {"C_Decrypt", "0x190", "0x7"},
        {"C_DigestInit", "0x190", "0x7"},
        {"C_Digest", "0x190", "0x7"},
        {"C_DigestUpdate", "0x190", "0x7"},
        {"C_DigestFinal", "0x190", "0x7"},
        {"C_SignInit", "0x190", "0x7"},
        {"C_Sign", "0x190", "0x7"},
        {"C_SignUpdate", "0x190", "0x7"},
        {"C_SignFinal", "0x190", "0x7"},
        {"C_VerifyInit", "0x190", "0x7"},
        {"C_Verify", "0x190", "0x7"},
        {"C_VerifyUpdate", "0x190", "0x7"},
        {"C_VerifyFinal", "0x190", "0x7"},
        {"C_GenerateKeyPair", "0x190", "0x7"},
        {"C_SeedRandom", "0x190", "0x7"},
        {"C_GenerateRandom", "0x190", "0x7"},
    };
    std::vector<std::string> steps, expected;
    // The same table runs twice in one process, with a single C_Initialize in between, so the two
    // columns differ by that state alone.
    for (const auto& row : cases) {
        steps.push_back(std::string(row.name) + ":null");
        expected.push_back(std::string(row.name) + ":null " + row.before);
    }
    steps.push_back("C_Initialize");
    expected.push_back("C_Initialize 0x0");
    for (const auto& row : cases) {
        steps.push_back(std::string(row.name) + ":null");
        expected.push_back(std::string(row.name) + ":null " + row.after);
    }
    EXPECT_EQ(expected, linesOf(runDriver(steps).out));
}

TEST_F(SharedModuleTest, SessionHandlesCountFromOneAcrossSlots) {
    // Has to exist before the driver starts and stay alive while it runs. The run passes true for
    // inheritHome, as the module would otherwise look in the temporary HOME and find no slot.
    CardRepository repository;
    repository.addCard("alpha", 1);
    repository.placeCard(CardRepository::reader0, "alpha");
    repository.addCard("beta", 2);
    repository.placeCard("R1", "beta");
    // A step reads C_OpenSession:<slot>:<flags>, where 6 is a read-write and 4 a read-only serial
    // session. Slot 0 gets handles 1 and 2, and slot 1 goes on with 3 instead of starting again.
    // After C_CloseAllSessions on slot 0 the next handle is 4: closed handles are not handed out
    // again.
    EXPECT_EQ((std::vector<std::string>{"C_Initialize 0x0", "C_GetSlotList 0x0 count 2",
                                        "C_OpenSession:0:6 0x0 handle 1", "C_OpenSession:0:4 0x0 handle 2",
                                        "C_OpenSession:1:6 0x0 handle 3", "C_CloseAllSessions:null 0x0",
                                        "C_OpenSession:0:6 0x0 handle 4"}),
              linesOf(runDriver({"C_Initialize", "C_GetSlotList", "C_OpenSession:0:6", "C_OpenSession:0:4",
                                 "C_OpenSession:1:6", "C_CloseAllSessions:null", "C_OpenSession:0:6"},
                                "", true)
                          .out));
}

TEST_F(SharedModuleTest, PkcsToolListsTheCardsSlotTokenAndMechanisms) {
    CardRepository repository;
    // The callback edits the card's JSON node, so the mechanism list compared below belongs to
    // algorithms chosen here and not to a default of the repository.
    repository.addCard("alpha", 1, [](nlohmann::json& card) {
        card["supportedAlgorithms"] = {64, 66, 67, 69};
    });
    repository.placeCard(CardRepository::reader0, "alpha");
    // Each option is a process of its own and loads the module afresh. The tool is a system
    // program, hence hostLoading instead of driverLoading.
    const auto tool = [&](const std::string& option) {
        return runProgram(PKCS11_TOOL, {"--module", P11_MODULE, option}, "", true, hostLoading(""));
    };

    const Finished slots = tool("-L");
    EXPECT_EQ(0, slots.exitCode) << slots.err;
    // The whole output is compared, spacing included, so a pkcs11-tool that words its listing
    // differently fails here too.
    EXPECT_EQ(
        "Available slots:\n"
        "Slot 0 (0x0): Halvenor Quillora Virtual Reader 0 0\n"
        "  token label        : Tavrel Token\n"
        "  token manufacturer : Halvenor S.A.\n"
        "  token model        : Quillora\n"
        "  token flags        : token initialized, PIN initialized, readonly\n"
        "  hardware version   : 0.0\n"
        "  firmware version   : 0.0\n"
        "  serial num         : account-alpha\n"
        "  pin min/max        : 6/16\n",
        slots.out);

    const Finished mechanisms = tool("-M");
    EXPECT_EQ(0, mechanisms.exitCode) << mechanisms.err;
    EXPECT_EQ(
        "Supported mechanisms:\n"
        "  RSA-PKCS, keySize={2048,2048}, hw, sign\n"
        "  RSA-PKCS-PSS, keySize={2048,2048}, hw, sign\n"
        "  SHA256-RSA-PKCS, keySize={2048,2048}, hw, sign\n"
        "  SHA512-RSA-PKCS, keySize={2048,2048}, hw, sign\n"
        "  SHA256-RSA-PKCS-PSS, keySize={2048,2048}, hw, sign\n"
        "  SHA512-RSA-PKCS-PSS, keySize={2048,2048}, hw, sign\n"
        "  SHA256, digest\n"
        "  SHA512, digest\n",
        mechanisms.out);

    const Finished info = tool("-I");
    // The exit code is 0 because there is a slot; the same option without one ends with 1, as a
    // later test expects.
    EXPECT_EQ(0, info.exitCode) << info.err;
    EXPECT_EQ("Cryptoki version 2.1\nManufacturer     Halvenor S.A.\nLibrary          Quillora (ver 0.1)\n",
              info.out);
}

// No repository is running, which is not an error: the call succeeds with a count of 0. Before
// initialisation even the NULL count pointer is answered with 0x190, and only afterwards with 0x7.
TEST_F(SharedModuleTest, SlotListIsEmptyOnceInitialised) {
    EXPECT_EQ(
        (std::vector<std::string>{"C_GetSlotList 0x190 count 0", "C_GetSlotList:null 0x190",
                                  "C_Initialize 0x0", "C_GetSlotList 0x0 count 0", "C_GetSlotList:null 0x7"}),
        linesOf(runDriver({"C_GetSlotList", "C_GetSlotList:null", "C_Initialize", "C_GetSlotList",
                           "C_GetSlotList:null"})
                    .out));
}

TEST_F(SharedModuleTest, PkcsToolShowsTheLibraryInformationAndNoSlot) {
    const Finished tool = runProgram(PKCS11_TOOL, {"--module", P11_MODULE, "-I"}, "", false, hostLoading(""));
    // The tool prints the library information first and then gives up for lack of a slot, so an
    // exit code of 1 is the expected end here.
    EXPECT_EQ(1, tool.exitCode);
    EXPECT_EQ("Cryptoki version 2.1\nManufacturer     Halvenor S.A.\nLibrary          Quillora (ver 0.1)\n",
              tool.out);
    EXPECT_NE(std::string::npos, tool.err.find("No slots.")) << tool.err;
    // pkcs11-tool says "failed" when a module function returns an error, so its absence shows that
    // the missing slot was the only complaint.
    EXPECT_EQ(std::string::npos, tool.err.find("failed")) << tool.err;
}

TEST_F(SharedModuleTest, LoggingOffWritesNothing) {
    // The steps include refused calls, such as a second C_Initialize and a reserved argument,
    // because errors are what a module would most likely print regardless of its setting.
    const Finished finished =
        runDriver({"C_GetFunctionList:null", "C_Initialize", "C_Initialize", "C_GetInfo", "C_GetSlotList",
                   "C_WrapKey", "C_CreateObject", "C_Finalize:reserved", "C_Finalize", "C_Finalize"});
    EXPECT_EQ("", finished.err);
    // Asked of the file system, since contentsOf gives the same empty text for a missing and an
    // empty file.
    EXPECT_FALSE(std::filesystem::exists(logFile()));
}

TEST_F(SharedModuleTest, LoggingOnTracesEveryCallOnStandardErrorAndStartsTheLogFile) {
    // The setting names only a file, yet the call trace is expected on standard error: the file is
    // checked for its start-up lines and standard error for the calls.
    const Finished finished = runDriver({"C_Initialize", "C_GetInfo"}, "file,msg," + logFile().string());

    expectStartUpLines(linesOf(contentsOf(logFile())));

    // Times and addresses change from run to run, so they are matched by pattern; a NULL pointer
    // is printed as 00.
    const std::string elapsed = R"( \[Elapsed time \d+\.\d{6}s\.\]\n)";
    const std::string pointer = R"((00|0x[0-9a-f]+))";
    std::string hexBlanks;
    // The trace shows text fields as hexadecimal bytes, and a blank is 20. The 24 pairs pad the 8
    // bytes of the library description to 32; the manufacturer needs 19 blanks, hence the first 38
    // digits.
    for (int blank = 0; blank < 24; ++blank) {
        hexBlanks += "20";
    }
    // C_GetFunctionList is not among the steps but comes first, because the driver calls it to
    // reach the other functions. The text is a regular expression, so literal brackets and dots
    // are escaped.
    const std::string trace =
        "Enter: C_GetFunctionList\nIn: C_GetFunctionList\nC_GetFunctionList CK_FUNCTION_LIST_PTR_PTR \\[" +
        pointer + "\\]\nC_GetFunctionList" + elapsed +
        "C_GetFunctionList CKR_OK\nOut: C_GetFunctionList\n"
        "C_GetFunctionList CK_FUNCTION_LIST_PTR_PTR \\[" +
        pointer +
        "\\]\nExit: C_GetFunctionList\n\n"
        "Enter: C_Initialize\nIn: C_Initialize\nC_Initialize pInitArgs \\[00\\]\nC_Initialize" +
        elapsed +
        "C_Initialize CKR_OK\nExit: C_Initialize\n\n"
        "Enter: C_GetInfo\nIn: C_GetInfo\nC_GetInfo" +
        elapsed +
        "C_GetInfo CKR_OK\nOut: C_GetInfo\n"
        "C_GetInfo CK_INFO \\[cryptokiVersion \\[0x2\\.0x1\\], manufacturerID \\[48616C76656E6F7220532E412E" +
        hexBlanks.substr(0, 38) + "\\], flags \\[0\\], libraryDescription \\[5175696C6C6F7261" + hexBlanks +
        "\\], libraryVersion \\[00\\.0x1\\]\\]\nExit: C_GetInfo\n\n";
    // regex_match has to cover all of standard error, so one additional line anywhere fails the
    // test.
    EXPECT_TRUE(std::regex_match(finished.err, std::regex(trace))) << finished.err;
}

// The log file is often named in a directory that every user may write, as /tmp: a symbolic link
// that another user planted at its path is not followed, and the other outputs and the call trace
// log on. A log file the module makes is its user's alone, whatever the umask.
TEST_F(SharedModuleTest, LoggingLeavesALinkOfAnotherUserAloneAndMakesItsFileForItsUserAlone) {
    using testsupport::OtherUserListener;
    namespace fs = std::filesystem;
    if (!OtherUserListener::possible()) GTEST_SKIP() << "needs root to plant a link as another user";
    // The other user needs to pass through this directory to reach the shared one below it, but
    // not to list it.
    fs::permissions(directory.path(), fs::perms::owner_all | fs::perms::others_exec);
    const fs::path shared = directory.path() / "shared";
    fs::create_directory(shared);
    // Open to every user with the sticky bit set, the same mode that /tmp usually has.
    fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);
    const fs::path target = directory.path() / "target";
    std::ofstream(target) << "not a log\n";
    const fs::path planted = shared / "p11.log";
    // Changing the user happens in a child process, so the test itself keeps the rights it needs
    // for the rest.
    const pid_t child = ::fork();
    if (child == 0) {
        // The user changes before the link is made, so the link belongs to the other user. _exit
        // then ends the child without running the destructors and exit handlers it copied from the
        // test process.
        const bool made =
            OtherUserListener::becomeOtherUser() && ::symlink(target.c_str(), planted.c_str()) == 0;
        ::_exit(made ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(child, ::waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "uid 65534 planted no link";

    // The driver inherits this umask. With 0 nothing is masked out, so the narrow mode checked
    // below can come only from the module and not from the environment.
    const mode_t umask = ::umask(0);
    // Two outputs separated by a semicolon. The planted link comes first, so the second file also
    // shows that a refused output does not stop the ones after it.
    const Finished finished = runDriver({"C_Initialize", "C_GetInfo"},
                                        "file,msg," + planted.string() + ";file,msg," + logFile().string());
    ::umask(umask);

    EXPECT_EQ("not a log\n", contentsOf(target));
    // is_symlink looks at the link itself, so this would notice the module replacing it with a
    // file of its own.
    EXPECT_TRUE(fs::is_symlink(planted));
    expectStartUpLines(linesOf(contentsOf(logFile())));
    const fs::perms mode = fs::status(logFile()).permissions();
    EXPECT_EQ(fs::perms::owner_read | fs::perms::owner_write, mode) << std::oct << static_cast<int>(mode);
    EXPECT_NE(std::string::npos, finished.err.find("Exit: C_GetInfo\n")) << finished.err;
}

// The README's example of the module's log names a file in the user's own folder, which the module
// then writes: one path for every user of the machine would be refused to all but the first.
TEST_F(SharedModuleTest, TheReadmesLogExampleWritesAFileInTheUsersOwnFolder) {
    const std::string readme = contentsOf(README);
    const std::string variable = "HV_LOG_PKCS11=";
    // Searching for the variable together with "file," skips any mention of the variable that does
    // not set a file output.
    const std::size_t start = readme.find(variable + "file,");
    ASSERT_NE(std::string::npos, start) << "no example in the README";
    const std::size_t valueStart = start + variable.size();
    // The value ends at the next space. If there is none, find gives npos and substr takes the
    // rest of the text.
    const std::string word = readme.substr(valueStart, readme.find(' ', valueStart) - valueStart);
    // As the shell reads the word, with HOME in the temporary directory.
    const std::string logging = runProgram("/bin/sh", {"-c", "printf %s " + word}).out;
    // The path is what follows the last comma, as in "file,msg,<path>".
    const std::string path = logging.substr(logging.rfind(',') + 1);
    // The text must begin with the directory and a slash; without the slash, a sibling whose name
    // merely starts the same way would pass.
    ASSERT_EQ(0u, path.find(directory.path().string() + "/")) << path << " lies outside the user's HOME";

    runDriver({"C_Initialize", "C_GetInfo"}, logging);
    expectStartUpLines(linesOf(contentsOf(path)));
}

// A host that keeps its files below a size limit, and takes a write past it for a failed write
// rather than its end, loads the module with a log file at that limit: the file gets no line, and
// every call answers as with a file that takes them.
TEST_F(SharedModuleTest, LogFileThatCannotGrowLosesItsLinesAndNothingElse) {
    CardRepository repository;
    repository.addCard("alpha", 1);
    repository.placeCard(CardRepository::reader0, "alpha");
    std::vector<std::string> steps = {"C_Initialize", "C_GetSlotList", "C_OpenSession:0:6", "C_GetInfo",
                                      "C_Finalize"};
    const std::string logging = "file,msg," + logFile().string();
    // The reference run, with a log file that can grow. Its standard output is what the limited
    // run has to reproduce.
    const Finished growing = runDriver(steps, logging, true);

    // The shell counts the limit in blocks of 512 bytes.
    constexpr int blocks = 128;
    // 128 blocks of 512 bytes make 65536, so the file starts exactly at the limit and a single
    // further byte is refused. Truncating first removes the lines of the reference run.
    const std::string padding(blocks * 512, '-');
    std::ofstream(logFile(), std::ios::trunc) << padding;
    // After the script, sh takes the driver as $0 and the module with the steps as "$@", so exec
    // turns the shell into the usual driver call. The limit and the ignored signal both survive
    // exec; without the trap, SIGXFSZ would end the process at the first write past the limit.
    steps.insert(steps.begin(),
                 {"-c", "trap '' XFSZ; ulimit -f " + std::to_string(blocks) + R"(; exec "$0" "$@")",
                  P11_DRIVER, P11_MODULE});
    const Finished limited = runProgram("/bin/sh", steps, logging, true);
    EXPECT_EQ(0, limited.exitCode) << limited.err;
    EXPECT_EQ(growing.out, limited.out);
    // Equal contents show that the module neither added to the file nor cut it back to make room.
    EXPECT_EQ(padding, contentsOf(logFile()));
}

TEST_F(SharedModuleTest, LoggingOnTracesRefusalsAsErrorLines) {
    // The setting names no output, yet being non-empty it switches the call trace on. The steps
    // run into four refusals in turn: 0xa for the lone callback, then already initialised, bad
    // arguments and, after the real C_Finalize, not initialised.
    const std::vector<std::string> trace =
        linesOf(runDriver({"C_Initialize:2:1:0", "C_Initialize", "C_Initialize", "C_Finalize:reserved",
                           "C_Finalize", "C_Finalize", "C_WrapKey"},
                          "nothing-usable")
                    .err);
    const auto has = [&](const std::string& line) {
        return std::find(trace.begin(), trace.end(), line) != trace.end();
    };
    // A pattern is needed because the address of CreateMutex varies. The step sets that one
    // callback only, so the other three must show 00 and the flags 0x2.
    EXPECT_TRUE(std::any_of(trace.begin(), trace.end(), [](const std::string& line) {
        return std::regex_match(
            line, std::regex(R"(C_Initialize CK_C_INITIALIZE_ARGS CreateMutex \[0x[0-9a-f]+\], )"
                             R"(DestroyMutex \[00\], LockMutex \[00\], UnlockMutex \[00\], )"
                             R"(flags \[0x2\], pReserved \[00\])"));
    }));
    EXPECT_TRUE(has("Error: C_Initialize  CKR_CANT_LOCK"));
    EXPECT_TRUE(has("C_Initialize [0xa] [CKR_CANT_LOCK]"));
    EXPECT_TRUE(has("Error: C_Initialize  CKR_CRYPTOKI_ALREADY_INITIALIZED"));
    EXPECT_TRUE(has("Error: C_Finalize  CKR_ARGUMENTS_BAD"));
    EXPECT_TRUE(has("C_Finalize pReserved: [00]"));
    EXPECT_TRUE(has("Error: C_Finalize  CKR_CRYPTOKI_NOT_INITIALIZED"));
    EXPECT_TRUE(has("C_WrapKey [0x190] [CKR_CRYPTOKI_NOT_INITIALIZED]"));
}

// Without a server, each poll of the repository says so in one line whose texts are all filled in.
TEST_F(SharedModuleTest, LoggingOnNamesAMissingServerInAFilledErrorLine) {
    // HOME is the temporary directory here, so the module finds no server to ask.
    const std::vector<std::string> trace =
        linesOf(runDriver({"C_Initialize", "C_GetSlotList"}, "nothing-usable").err);
    const std::string missing = "Error: DeviceMonitor::runReadersWatchActivity  Server not available.";
    EXPECT_TRUE(std::find(trace.begin(), trace.end(), missing) != trace.end())
        << testing::PrintToString(trace);
    // A leftover "%s" would mean that a message was written without the text meant for it.
    for (const std::string& line : trace) EXPECT_EQ(std::string::npos, line.find("%s")) << line;
}

}  // namespace
