/*
 * Runs a server and a companion tool as child processes and keeps what they write in files in the
 * server's directory. Construction configures and starts the server, startSigner launches the
 * long-running `serve` command, and run takes a program to its end under the same HOME. The run
 * counter names each run's files, and report rebuilds those names from it to gather the captured
 * output.
 */
#include "testing/signingroad/SignatureRoad.h"

#include <sys/wait.h>

#include <csignal>
#include <cstdlib>
#include <thread>

#include "testing/support/runDirectoryUnder.h"

namespace testsupport {

namespace {

using namespace std::chrono_literals;

// Generous bounds, for hang detection only.
constexpr auto toolBound = 60s;
constexpr auto subscribeBound = 30s;

}  // namespace

// home() reads serverProcess, so serverProcess must stay declared before homeVariable.
SignatureRoad::SignatureRoad(const Settings& settings) : homeVariable("HOME", home().string()) {
    for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy",
                             "ALL_PROXY", "no_proxy", "NO_PROXY"})
        ::unsetenv(name);
    auto lines = ServerProcess::standardProperties(serverProcess.directory());
    // The standard lines for these keys are dropped before new ones are appended. The level and
    // the lock location are set again below, while repository.quilloras stays out unless
    // moreSettings brings it.
    for (const char* key :
         {"repository.quilloras", "application.lockFileLocation", "logging.loggers.root.level"})
        lines = ServerProcess::without(lines, key);
    lines.push_back("logging.loggers.root.level = " + settings.logLevel);
    lines.push_back("application.lockFileLocation = " + runDirectoryUnder(home()).string());
    lines.push_back("tavrel.uri = " + settings.serviceUri);
    lines.push_back("tavrel.transaction.delay.first = " + std::to_string(settings.firstPause.count()));
    lines.push_back("tavrel.transaction.delay.next = " + std::to_string(settings.nextPause.count()));
    lines.insert(lines.end(), settings.moreSettings.begin(), settings.moreSettings.end());
    serverProcess.configure(lines);
    serverProcess.start();
    // The outcome is only stored, so a caller has to ask started() before relying on the server.
    serverStarted = serverProcess.waitForFile(runDirectoryUnder(home()) / "run.toml");
}

// Stops the signer while the server still exists, since members are destroyed only after this
// body.
SignatureRoad::~SignatureRoad() {
    if (signer && signer->running()) {
        signer->signal(SIGTERM);
        signer->waitForExit(toolBound);
    }
}

bool SignatureRoad::enroll(const std::string& card, const std::string& provider, const std::string& accountId,
                           const std::string& oneTimeToken) {
    return runCompanion({"enroll", "--card", card, "--provider", provider, "--account", accountId, "--ott",
                         oneTimeToken})
        .succeeded();
}

bool SignatureRoad::startSigner(const std::vector<std::string>& arguments) {
    std::vector<std::string> words{"serve"};
    words.insert(words.end(), arguments.begin(), arguments.end());
    signer = std::make_unique<ChildProcess>(COMPANION_TOOL, words,
                                            std::vector<std::string>{"HOME=" + home().string()},
                                            output("serve.out"), output("serve.err"));
    const auto deadline = std::chrono::steady_clock::now() + subscribeBound;
    // If the tool exits early, the wait ends without using up the 30 seconds.
    while (std::chrono::steady_clock::now() < deadline && signer->running()) {
        // The newline belongs to the match, so a line still being written does not count yet.
        if (readFile(output("serve.out")).find("serving\n") != std::string::npos) return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

// Fails for a program ended by a signal and for one with no status, not just for a nonzero exit
// code.
bool SignatureRoad::Run::succeeded() const {
    return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
}

SignatureRoad::Run SignatureRoad::run(const std::string& program, const std::vector<std::string>& arguments,
                                      const std::vector<std::string>& environment) {
    std::vector<std::string> variables{"HOME=" + home().string()};
    variables.insert(variables.end(), environment.begin(), environment.end());
    const std::string name = "run" + std::to_string(++runs);
    Run finished;
    {
        // The block destroys the process object before its two files are read.
        ChildProcess tool(program, arguments, variables, output(name + ".out"), output(name + ".err"));
        finished.status = tool.waitForExit(toolBound);
    }
    finished.out = readFile(output(name + ".out"));
    finished.err = readFile(output(name + ".err"));
    return finished;
}

SignatureRoad::Run SignatureRoad::runCompanion(const std::vector<std::string>& arguments) {
    return run(COMPANION_TOOL, arguments);
}

// Needs an earlier startSigner call, even one that returned false, because signer is empty until
// then. The output written so far is returned even when the bound passes first.
SignatureRoad::Run SignatureRoad::waitForSigner(std::chrono::milliseconds bound) {
    Run ended;
    ended.status = signer->waitForExit(bound);
    ended.out = readFile(output("serve.out"));
    ended.err = readFile(output("serve.err"));
    return ended;
}

std::string SignatureRoad::modulePath() { return P11_MODULE; }

std::string SignatureRoad::report() const {
    std::string text = serverProcess.report();
    std::vector<std::string> names{"serve.out", "serve.err"};
    // With runs at 2 this adds run1.out, run1.err, run2.out and run2.err.
    for (int n = 1; n <= runs; ++n)
        for (const char* stream : {".out", ".err"}) names.push_back("run" + std::to_string(n) + stream);
    for (const std::string& name : names) text += "\n" + name + ":\n" + readFile(output(name));
    return text;
}

std::filesystem::path SignatureRoad::home() const { return serverProcess.directory() / "home"; }

std::filesystem::path SignatureRoad::output(const std::string& name) const {
    return serverProcess.directory() / name;
}

}  // namespace testsupport
