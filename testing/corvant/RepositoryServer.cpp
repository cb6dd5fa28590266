/*
 * Moves the server's run file into its own home folder by replacing standard configuration lines
 * key by key, then starts the program and blocks until that file appears.
 */
#include "testing/corvant/RepositoryServer.h"

#include <stdexcept>

#include "testing/support/runDirectoryUnder.h"

namespace testsupport {

// HOME is computed from _process.directory(), so _process must stay declared before _home.
RepositoryServer::RepositoryServer(const std::vector<std::string>& settings)
    : _home("HOME", (_process.directory() / "home").string()) {
    auto lines = ServerProcess::standardProperties(_process.directory());
    std::vector<std::string> replacements = {"application.lockFileLocation = " +
                                             runDirectoryUnder(_process.directory() / "home").string()};
    replacements.insert(replacements.end(), settings.begin(), settings.end());
    // The key is the text before " =": "logging.loggers.root.level = information" removes the
    // standard trace line and is then appended in its place.
    for (const auto& line : replacements) {
        lines = ServerProcess::without(lines, line.substr(0, line.find(" =")));
        lines.push_back(line);
    }
    _process.configure(lines);
    _process.start();
    if (!_process.waitForFile(runFile()))
        throw std::runtime_error("the server did not start:\n" + _process.report());
}

std::filesystem::path RepositoryServer::runFile() const {
    return runDirectoryUnder(_process.directory() / "home") / "run.toml";
}

ServerProcess& RepositoryServer::process() { return _process; }

}  // namespace testsupport
