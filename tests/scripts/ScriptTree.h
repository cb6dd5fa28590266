#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "testing/support/TemporaryDirectory.h"

namespace scripttest {

// How long a script of a tree may take before a test takes it for hung.
constexpr std::chrono::seconds hangBound{30};

// The names of the files of scripts/, as the folder holds them now.
std::vector<std::string> filesOfScripts();

// A temporary tree T with a copy of scripts/<script> in T/scripts (when one is named), beside copies
// of scripts/common.sh, which every script sources, and of the further files of scripts/ that it
// reads (a name may come twice), with a HOME and a TMPDIR of its own. A stand-in is a program that
// adds the words it was run with, one a line, to T/calls/<its file name>.
class ScriptTree {
public:
    explicit ScriptTree(const std::string& script, const std::vector<std::string>& otherFiles = {});

    const std::filesystem::path& root() const;
    const std::string& name() const;
    std::filesystem::path script() const;

    // A stand-in at T/<relative>, which also prints `output` and then runs the shell commands
    // `andThen`; one in T/bin is found on PATH.
    void standIn(const std::filesystem::path& relative, const std::string& output = "",
                 const std::string& andThen = "") const;
    // A program at T/<relative> whose text is `body`, after a line that runs it with /bin/sh.
    void program(const std::filesystem::path& relative, const std::string& body) const;

    // The words the stand-in of this file name was run with; nothing when it did not run.
    std::optional<std::vector<std::string>> callOf(const std::string& standIn) const;

    // The variables that send the script to the tree: the programs of T/bin come first on PATH, the
    // build folders that the scripts take from the environment are in T (build, build-bench), and so
    // are HOME (T/home) and TMPDIR (T/tmp).
    std::vector<std::string> environment() const;
    std::filesystem::path temporary() const;

private:
    testsupport::TemporaryDirectory directory;
    std::string scriptName;
};

}  // namespace scripttest
