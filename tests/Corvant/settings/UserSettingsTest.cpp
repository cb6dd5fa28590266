// The server's settings file beside the program, where its user keeps their settings: the build puts
// the shipped file there and keeps a user's changes through every later build.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "FakeSigningService.h"
#include "testing/corvant/ChildProcess.h"
#include "testing/corvant/ServerProcess.h"
#include "testing/support/TemporaryDirectory.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ChildProcess;
using testsupport::readFile;

// Bounds that only catch a hang; a build of one small C program takes a second or two.
constexpr std::chrono::seconds commandBound{120};

// How a program ended and what it wrote on standard error, its standard output following.
struct Ran {
    std::optional<int> status;
    std::string said;
    bool succeeded() const { return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0; }
};

// Runs the program, its output in the folder.
Ran run(const fs::path& folder, const fs::path& program, const std::vector<std::string>& arguments) {
    Ran ran;
    {
        ChildProcess child(program, arguments, {}, folder / "out", folder / "err");
        ran.status = child.waitForExit(commandBound);
    }
    ran.said = readFile(folder / "err") + readFile(folder / "out");
    return ran;
}

void append(const fs::path& file, const std::string& line) {
    std::ofstream(file, std::ios::app) << line << '\n';
}

// The line the build says when it kept a user's file though the shipped one changed.
std::string keptLine(const fs::path& shipped, const fs::path& settings) {
    return "The shipped " + shipped.string() + " changed; the build kept your " + settings.string() +
           " (copy the shipped file over it to take the change).\n";
}

// The step that puts the shipped file beside the program, run on its own as the build runs it, on
// the server's shipped settings and in a folder T of its own.
class PlaceUserSettings {
public:
    PlaceUserSettings() {
        fs::copy_file(SHIPPED_PROPERTIES, shipped());
        fs::create_directory(settings().parent_path());
    }

    fs::path shipped() const { return folder.path() / "Corvant.properties"; }
    fs::path settings() const { return folder.path() / "program" / "Corvant.properties"; }

    // What the step said; a failed step fails the test.
    std::string run() const {
        const Ran ran = ::run(folder.path(), CMAKE_PROGRAM,
                              {"-DSHIPPED=" + shipped().string(), "-DSETTINGS=" + settings().string(),
                               "-DRECORD=" + (folder.path() / "record" / "Corvant.properties").string(), "-P",
                               PLACE_USER_SETTINGS});
        EXPECT_TRUE(ran.succeeded()) << ran.said;
        return ran.said;
    }

private:
    testsupport::TemporaryDirectory folder;
};

// What lies beside the program before the step runs.
enum class Before {
    Nothing,
    Placed,         // what an earlier build put there
    Edited,         // that, with the user's line added
    EditedUnknown,  // the user's line added to the shipped file in a tree built before the step
};

struct StepCase {
    const char* name;
    Before before;
    bool shippedChanges;
    bool keepsTheUsers;  // else the file is the shipped one
    bool says;           // the line that it kept the user's file
    friend void PrintTo(const StepCase& c, std::ostream* os) { *os << c.name; }
};

class PlacingSettings : public testing::TestWithParam<StepCase> {};

TEST_P(PlacingSettings, KeepsAUsersFileAndSaysOnceWhenTheShippedOneChanged) {
    const StepCase& c = GetParam();
    const PlaceUserSettings step;
    const std::string usersLine = "tavrel.uri = http://127.0.0.1:40000/";
    switch (c.before) {
        case Before::Nothing:
            break;
        case Before::Placed:
            EXPECT_EQ("", step.run());
            break;
        case Before::Edited:
            EXPECT_EQ("", step.run());
            append(step.settings(), usersLine);
            break;
        case Before::EditedUnknown:
            fs::copy_file(step.shipped(), step.settings());
            append(step.settings(), usersLine);
            break;
    }
    const std::string users = readFile(step.settings());
    if (c.shippedChanges) append(step.shipped(), "logging.loggers.root.level = debug");

    EXPECT_EQ(c.says ? keptLine(step.shipped(), step.settings()) : "", step.run());
    const std::string expected = c.keepsTheUsers ? users : readFile(step.shipped());
    EXPECT_EQ(expected, readFile(step.settings()));
    EXPECT_EQ("", step.run()) << "said again";
    EXPECT_EQ(expected, readFile(step.settings()));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PlacingSettings,
    testing::Values(StepCase{"NothingThere", Before::Nothing, false, false, false},
                    StepCase{"PlacedFollowsTheShippedFile", Before::Placed, true, false, false},
                    StepCase{"EditedStays", Before::Edited, false, true, false},
                    StepCase{"EditedStaysWhenTheShippedFileChanged", Before::Edited, true, true, true},
                    StepCase{"EditedInATreeBuiltBeforeTheStepStays", Before::EditedUnknown, false, true,
                             false}),
    [](const testing::TestParamInfo<StepCase>& info) { return std::string(info.param.name); });

// Once the user has copied the shipped file over theirs, the build follows the shipped file again.
TEST(PlacingSettings, FollowsTheShippedFileAgainOnceTheUserTookIt) {
    const PlaceUserSettings step;
    EXPECT_EQ("", step.run());
    append(step.settings(), "tavrel.uri = http://127.0.0.1:40000/");
    append(step.shipped(), "logging.loggers.root.level = debug");
    EXPECT_EQ(keptLine(step.shipped(), step.settings()), step.run());
    fs::copy_file(step.shipped(), step.settings(), fs::copy_options::overwrite_existing);

    append(step.shipped(), "logging.channels.c1.rotation = 1 M");
    EXPECT_EQ("", step.run());
    EXPECT_EQ(readFile(step.shipped()), readFile(step.settings()));
}

// A tree T of one C program whose build puts the server's shipped settings beside it as the server's
// build does: T/source holds the sources, T/build the build.
class SmallTree {
public:
    SmallTree() {
        fs::create_directories(source());
        std::ofstream(source() / "CMakeLists.txt")
            << "cmake_minimum_required(VERSION 3.25)\n"
            << "project(SettingsBesideAProgram LANGUAGES C)\n"
            << "include(" << USER_SETTINGS_MODULE << ")\n"
            << "add_executable(program program.c)\n"
            << "quillora_user_settings(program ${CMAKE_CURRENT_SOURCE_DIR}/Corvant.properties)\n";
        changeSource("first");
        fs::copy_file(SHIPPED_PROPERTIES, source() / "Corvant.properties");
    }

    fs::path source() const { return folder.path() / "source"; }
    fs::path build() const { return folder.path() / "build"; }
    fs::path settings() const { return build() / "Corvant.properties"; }
    fs::path program() const { return build() / "program"; }

    // A program that holds the word.
    void changeSource(const std::string& word) const {
        std::ofstream(source() / "program.c") << "const char word[] = \"" << word << "\";\n"
                                              << "int main(void) { return word[0] == 0; }\n";
    }

    // Configures the tree at its first build, then builds it; a failure fails the test.
    void runBuild() {
        if (!configured) {
            const Ran configure = run(folder.path(), CMAKE_PROGRAM,
                                      {"-S", source().string(), "-B", build().string(), "-G", GENERATOR,
                                       "-DCMAKE_C_COMPILER=" C_COMPILER});
            ASSERT_TRUE(configure.succeeded()) << configure.said;
            configured = true;
        }
        const Ran built = run(folder.path(), CMAKE_PROGRAM, {"--build", build().string()});
        ASSERT_TRUE(built.succeeded()) << built.said;
    }

private:
    testsupport::TemporaryDirectory folder;
    bool configured = false;
};

// The README's walk-through: the user appends the service's address to the settings beside the
// server, a source changes and the build runs again; the server then started from that folder asks
// the service at that address.
TEST(ServerSettings, AUsersLineSurvivesARebuildAndTheServerUsesIt) {
    for (const char* name :
         {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "no_proxy"})
        ::unsetenv(name);
    fake::FakeSigningService service;
    SmallTree tree;
    ASSERT_NO_FATAL_FAILURE(tree.runBuild());
    ASSERT_EQ(readFile(SHIPPED_PROPERTIES), readFile(tree.settings()));

    const std::string usersLine = "tavrel.uri = http://127.0.0.1:" + std::to_string(service.port()) + "/";
    append(tree.settings(), usersLine);
    tree.changeSource("second");
    ASSERT_NO_FATAL_FAILURE(tree.runBuild());
    ASSERT_NE(std::string::npos, readFile(tree.program()).find("second"))
        << "the program was not built again";
    EXPECT_EQ(readFile(SHIPPED_PROPERTIES) + usersLine + "\n", readFile(tree.settings()));

    const fs::path home = tree.build() / "home";
    fs::create_directory(home);
    fs::create_symlink(CORVANT_BINARY, tree.build() / "Corvant");
    ChildProcess server(tree.build() / "Corvant", {},
                        {"HOME=" + home.string(), "XDG_DATA_HOME=" + (tree.build() / "xdg").string()},
                        tree.build() / "server-out", tree.build() / "server-err");
    EXPECT_TRUE(service.model().waitForRequests("", ".*", 1, testsupport::ServerProcess::startBound))
        << readFile(tree.build() / "server-err") << readFile(home / ".local/share/quillora/Corvant.log");
    server.signal(SIGTERM);
    EXPECT_TRUE(server.waitForExit(testsupport::ServerProcess::exitBound));
}

}  // namespace
