// What the server makes on its shipped settings, which the README lists for its user.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "testing/corvant/ServerProcess.h"
#include "testing/support/runDirectoryUnder.h"

namespace {

namespace fs = std::filesystem;
using testsupport::readFile;
using testsupport::ServerProcess;

// Each folder and file below `top`, named as the README names it: `shown` in place of `top`.
std::vector<std::string> namesBelow(const fs::path& top, const std::string& shown) {
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(top))
        names.push_back(shown + "/" + entry.path().lexically_relative(top).string());
    return names;
}

// The README names the path, a path inside it or a folder that holds it.
bool accountsFor(const std::string& readme, const std::string& name) {
    if (readme.find('`' + name + '/') != std::string::npos) return true;
    for (fs::path path = name; path.has_relative_path(); path = path.parent_path())
        if (readme.find('`' + path.string() + '`') != std::string::npos) return true;
    return false;
}

TEST(ShippedSettings, TheReadmeNamesWhatTheServerMakesOnThem) {
    ServerProcess server;
    std::vector<std::string> lines;
    std::ifstream shipped(SHIPPED_PROPERTIES);
    for (std::string line; std::getline(shipped, line);) lines.push_back(line);
    // No connector, whose service would have to answer first.
    lines.push_back("repository.quilloras =");
    server.configure(lines);
    server.start();
    const fs::path home = server.directory() / "home";
    ASSERT_TRUE(server.waitForFile(testsupport::runDirectoryUnder(home) / "run.toml"))
        << server.standardError();
    server.signal(SIGTERM);
    ASSERT_TRUE(server.waitForExit());

    std::vector<std::string> made = namesBelow(home, "~");
    for (const std::string& name : namesBelow(server.directory() / "xdg", "$XDG_DATA_HOME"))
        made.push_back(name);
    EXPECT_GE(made.size(), 5u) << "the log, the run file, the store and their folders";
    const std::string readme = readFile(README);
    for (const std::string& name : made)
        EXPECT_TRUE(accountsFor(readme, name)) << name << " is not in the README";
}

}  // namespace
