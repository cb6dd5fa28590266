/*
 * Prepares a temporary directory with the program and its configuration, runs the program there as
 * a child, and reads back what it leaves in files. The constructor already writes the standard
 * configuration, so a caller rewrites it only to change something, and does so before start. The
 * child exists only from start on: pid, signal and both waits need it. Output, log and ports are
 * read afresh from disk at each call, so they show what the program has written so far.
 */
#include "testing/corvant/ServerProcess.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "testing/support/OtherUserListener.h"

namespace testsupport {

namespace {
using Clock = std::chrono::steady_clock;
constexpr std::chrono::milliseconds fileCheckInterval{20};

int portOf(const std::string& runFile, const std::string& table) {
    // The part between the table name and the port cannot cross a "[", so a table without a port
    // raises an error instead of yielding the next table's. With "[server] port = 4100 [publisher]
    // port = 4200", "publisher" gives 4200.
    const std::regex pattern("\\[" + table + "\\][^\\[]*?port = (\\d+)");
    std::smatch match;
    if (!std::regex_search(runFile, match, pattern))
        throw std::runtime_error("no port in run file: " + runFile);
    return std::stoi(match[1]);
}
}  // namespace

std::string readFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> ServerProcess::standardProperties(const std::filesystem::path& directory) {
    return {
        "logging.loggers.root.channel = c1",
        "logging.loggers.root.level = trace",
        "logging.channels.c1.class = FileChannel",
        "logging.channels.c1.path = " + (directory / "log.txt").string(),
        "application.lockFileLocation = " + (directory / "run").string(),
        "leveldb.location = " + (directory / "db").string(),
        "repository.quilloras =",
    };
}

std::vector<std::string> ServerProcess::without(std::vector<std::string> lines, const std::string& key) {
    const std::string prefix = key + " =";
    // The prefix must stand at the start of the line and includes " =", so the key "a.b" removes
    // "a.b = 1" but keeps "a.b.c = 1".
    lines.erase(std::remove_if(lines.begin(), lines.end(),
                               [&prefix](const std::string& line) { return line.rfind(prefix, 0) == 0; }),
                lines.end());
    return lines;
}

ServerProcess::ServerProcess() {
    std::filesystem::create_symlink(CORVANT_BINARY, _directory.path() / "Corvant");
    std::filesystem::create_directory(_directory.path() / "home");
    configure(standardProperties(_directory.path()));
}

const std::filesystem::path& ServerProcess::directory() const { return _directory.path(); }

// Matches the standard application.lockFileLocation; a configuration that sets another one does
// not change this path.
std::filesystem::path ServerProcess::runFile() const { return _directory.path() / "run" / "run.toml"; }

std::filesystem::path ServerProcess::logFile() const { return _directory.path() / "log.txt"; }

void ServerProcess::configure(const std::vector<std::string>& lines) const {
    std::ofstream out(_directory.path() / "Corvant.properties");
    for (const auto& line : lines) out << line << '\n';
}

// The extra lines are appended and replace nothing: a key that the standard lines also set then
// stands in the file twice. Use without first to replace a line.
void ServerProcess::configureWith(const std::vector<std::string>& extraLines) const {
    auto lines = standardProperties(_directory.path());
    lines.insert(lines.end(), extraLines.begin(), extraLines.end());
    configure(lines);
}

void ServerProcess::start(const std::vector<std::string>& arguments, ChildProcess::User user) {
    // The hand-over comes before the child starts, so the other user finds its program,
    // configuration and folders already its own. The two output files are opened by this process
    // and reach the child as open descriptors.
    if (user == ChildProcess::User::Other) handOverToOtherUser();
    _child = std::make_unique<ChildProcess>(
        _directory.path() / "Corvant", arguments,
        std::vector<std::string>{"HOME=" + (_directory.path() / "home").string(),
                                 "XDG_DATA_HOME=" + (_directory.path() / "xdg").string()},
        _directory.path() / "stdout.txt", _directory.path() / "stderr.txt", user);
}

// The build tree may lie where the other user cannot reach it; the program links only the system's
// shared libraries, so a copy runs anywhere.
void ServerProcess::handOverToOtherUser() const {
    const std::filesystem::path program = _directory.path() / "Corvant";
    // This removes the link, not the built binary it points to; copy_file would fail if the path
    // were still taken.
    std::filesystem::remove(program);
    std::filesystem::copy_file(CORVANT_BINARY, program);
    const auto takeOver = [](const std::filesystem::path& path) {
        // lchown changes a symbolic link itself, so nothing outside the directory changes owner
        // through a link.
        if (::lchown(path.c_str(), OtherUserListener::kUid, OtherUserListener::kUid) != 0)
            throw std::system_error(errno, std::generic_category(), "lchown " + path.string());
    };
    // The iterator below yields only what lies inside the directory, so the directory itself needs
    // its own call.
    takeOver(_directory.path());
    for (const auto& entry : std::filesystem::recursive_directory_iterator(_directory.path()))
        takeOver(entry.path());
}

pid_t ServerProcess::pid() const { return _child->pid(); }

void ServerProcess::signal(int number) const { _child->signal(number); }

bool ServerProcess::waitForFile(const std::filesystem::path& file, std::chrono::milliseconds bound) {
    const auto deadline = Clock::now() + bound;
    while (Clock::now() < deadline) {
        // The file is looked for before the child is checked, so a file left by a child that has
        // already ended still counts.
        if (std::filesystem::exists(file)) return true;
        if (!_child->running()) return false;
        std::this_thread::sleep_for(fileCheckInterval);
    }
    return false;
}

std::optional<int> ServerProcess::waitForExit(std::chrono::milliseconds bound) {
    return _child->waitForExit(bound);
}

std::string ServerProcess::standardOutput() const { return readFile(_directory.path() / "stdout.txt"); }

std::string ServerProcess::standardError() const { return readFile(_directory.path() / "stderr.txt"); }

std::string ServerProcess::log() const { return readFile(logFile()); }

std::string ServerProcess::report() const {
    return "standard error:\n" + standardError() + "\nlog:\n" + log();
}

int ServerProcess::requestPort() const { return portOf(readFile(runFile()), "server"); }

int ServerProcess::publisherPort() const { return portOf(readFile(runFile()), "publisher"); }

}  // namespace testsupport
