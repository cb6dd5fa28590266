#include "ScriptTree.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

#include "testing/corvant/ServerProcess.h"

namespace scripttest {

std::vector<std::string> filesOfScripts() {
    std::vector<std::string> names;
    for (const std::filesystem::directory_entry& entry : std::filesystem::directory_iterator(SCRIPTS))
        if (entry.is_regular_file()) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

ScriptTree::ScriptTree(const std::string& script, const std::vector<std::string>& otherFiles)
    : scriptName(script) {
    std::filesystem::create_directories(root() / "scripts");
    for (const char* folder : {"calls", "home", "tmp"}) std::filesystem::create_directory(root() / folder);
    // The set drops a file named twice, which copy_file would refuse to overwrite. An empty script
    // name means no main script, so it is erased before copying.
    std::set<std::string> copied{script, "common.sh"};
    copied.insert(otherFiles.begin(), otherFiles.end());
    copied.erase("");
    for (const std::string& file : copied)
        std::filesystem::copy_file(std::filesystem::path(SCRIPTS) / file, root() / "scripts" / file);
}

const std::filesystem::path& ScriptTree::root() const { return directory.path(); }

const std::string& ScriptTree::name() const { return scriptName; }

std::filesystem::path ScriptTree::script() const { return root() / "scripts" / scriptName; }

void ScriptTree::standIn(const std::filesystem::path& relative, const std::string& output,
                         const std::string& andThen) const {
    // Records are keyed by file name alone, without the folder. The output is printf's format
    // inside single quotes, so backslash escapes and % are interpreted and a single quote would
    // end it.
    program(relative, "printf '%s\\n' \"$@\" >> '" + (root() / "calls" / relative.filename()).string() +
                          "'\nprintf '" + output + "'\n" + andThen);
}

void ScriptTree::program(const std::filesystem::path& relative, const std::string& body) const {
    const std::filesystem::path program = root() / relative;
    std::filesystem::create_directories(program.parent_path());
    // The temporary stream closes with this statement; a program still open for writing could not
    // be executed.
    std::ofstream(program) << "#!/bin/sh\n" << body;
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
}

// Nothing means it never ran. A run without arguments records one empty word, and a word holding a
// newline comes back as two.
std::optional<std::vector<std::string>> ScriptTree::callOf(const std::string& standIn) const {
    const std::filesystem::path call = root() / "calls" / standIn;
    if (!std::filesystem::exists(call)) return std::nullopt;
    std::vector<std::string> words;
    std::istringstream lines(testsupport::readFile(call));
    for (std::string line; std::getline(lines, line);) words.push_back(line);
    return words;
}

std::vector<std::string> ScriptTree::environment() const {
    const char* const path = std::getenv("PATH");
    return {"PATH=" + (root() / "bin").string() + ":" + (path ? path : ""),
            "BUILD_DIR=" + (root() / "build").string(),
            "FUZZ_BUILD_DIR=" + (root() / "build").string(),
            "BENCH_BUILD_DIR=" + (root() / "build-bench").string(),
            "HOME=" + (root() / "home").string(),
            "TMPDIR=" + temporary().string()};
}

std::filesystem::path ScriptTree::temporary() const { return root() / "tmp"; }

}  // namespace scripttest
