/*
 * Runs the server binary as a child process inside a directory of its own, so that a test can
 * configure it, start it and inspect what it leaves behind. The constructor links the binary into
 * that directory and writes default properties; configuration calls replace those before the
 * start. The start redirects the child's streams to files there, and the accessors read these
 * files, the log and the run file afresh on each call. The ports come from the run file, so wait
 * for that file before asking for them. The polling calls and the destructor share the stored exit
 * status, which records that the child has been reaped.
 */
#include "ServerProcess.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>

extern char** environ;

namespace programtest {

namespace {
using Clock = std::chrono::steady_clock;
constexpr std::chrono::milliseconds pollInterval{20};

int portOf(const std::string& runFile, const std::string& table) {
    // The class [^\[] matches newlines but stops at the next "[", so a table without a port fails
    // the search instead of yielding the port of a later table.
    const std::regex pattern("\\[" + table + "\\][^\\[]*?port = (\\d+)");
    std::smatch match;
    if (!std::regex_search(runFile, match, pattern))
        throw std::runtime_error("no port in run file: " + runFile);
    return std::stoi(match[1]);
}
}  // namespace

// A file that cannot be opened gives an empty string, not an error.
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
    // The " =" keeps longer keys: removing "a.b" drops "a.b = 1" but leaves "a.bc = 1".
    const std::string prefix = key + " =";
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

ServerProcess::~ServerProcess() {
    // Once a status is stored the child has been reaped and its pid may belong to another process,
    // so it must not be killed.
    if (_pid > 0 && !_status) {
        ::kill(_pid, SIGKILL);
        int status = 0;
        ::waitpid(_pid, &status, 0);
    }
}

const std::filesystem::path& ServerProcess::directory() const { return _directory.path(); }

std::filesystem::path ServerProcess::runFile() const { return _directory.path() / "run" / "run.toml"; }

std::filesystem::path ServerProcess::logFile() const { return _directory.path() / "log.txt"; }

void ServerProcess::configure(const std::vector<std::string>& lines) const {
    // Opening truncates the file, so each call replaces the whole configuration.
    std::ofstream out(_directory.path() / "Corvant.properties");
    for (const auto& line : lines) out << line << '\n';
}

void ServerProcess::configureWith(const std::vector<std::string>& extraLines) const {
    auto lines = standardProperties(_directory.path());
    lines.insert(lines.end(), extraLines.begin(), extraLines.end());
    configure(lines);
}

void ServerProcess::start(const std::vector<std::string>& arguments) {
    const std::string program = (_directory.path() / "Corvant").string();
    std::vector<std::string> words{program};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // The pointers refer into the strings, so the vector must not grow after this.
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    std::vector<std::string> variables;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string variable(*entry);
        // The inherited values are dropped so that each name occurs once, with the value added
        // below.
        if (variable.rfind("HOME=", 0) != 0 && variable.rfind("XDG_DATA_HOME=", 0) != 0)
            variables.push_back(variable);
    }
    variables.push_back("HOME=" + (_directory.path() / "home").string());
    variables.push_back("XDG_DATA_HOME=" + (_directory.path() / "xdg").string());
    std::vector<char*> envp;
    for (auto& variable : variables) envp.push_back(variable.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, (_directory.path() / "stdout.txt").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, (_directory.path() / "stderr.txt").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The error is the return value, not errno; the actions are destroyed before it can throw.
    const int error = posix_spawn(&_pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) throw std::system_error(error, std::generic_category(), "posix_spawn " + program);
}

pid_t ServerProcess::pid() const { return _pid; }

void ServerProcess::signal(int number) const { ::kill(_pid, number); }

bool ServerProcess::running() {
    if (_status) return false;
    int status = 0;
    // With WNOHANG the call returns 0 while the child lives. When it returns the pid it has also
    // reaped the child, so the status must be kept.
    if (::waitpid(_pid, &status, WNOHANG) == _pid) _status = status;
    return !_status;
}

bool ServerProcess::waitForFile(const std::filesystem::path& file, std::chrono::milliseconds bound) {
    const auto deadline = Clock::now() + bound;
    while (Clock::now() < deadline) {
        // Checked before the process, so a file left by a child that has already ended still
        // counts.
        if (std::filesystem::exists(file)) return true;
        if (!running()) return false;
        std::this_thread::sleep_for(pollInterval);
    }
    return false;
}

std::optional<int> ServerProcess::waitForExit(std::chrono::milliseconds bound) {
    const auto deadline = Clock::now() + bound;
    while (running() && Clock::now() < deadline) std::this_thread::sleep_for(pollInterval);
    // Empty on timeout, otherwise the raw wait status: exit code 3 is stored as 768 on Linux, so
    // decode it with WIFEXITED and WEXITSTATUS.
    return _status;
}

std::string ServerProcess::standardOutput() const { return readFile(_directory.path() / "stdout.txt"); }

std::string ServerProcess::standardError() const { return readFile(_directory.path() / "stderr.txt"); }

std::string ServerProcess::log() const { return readFile(logFile()); }

int ServerProcess::requestPort() const { return portOf(readFile(runFile()), "server"); }

int ServerProcess::publisherPort() const { return portOf(readFile(runFile()), "publisher"); }

}  // namespace programtest
