// companion enroll --card C --provider P --account X --ott T [--tx-parent PATH]
// companion serve --auth "<header value>" [--policy approve|cancel|deny] [--max-seconds N]
// companion -h|--help
//
// enroll brings an account into the running server the way the account holder's application does
// and prints the finished account-data transaction; it exits 0 when it is "done", 1 otherwise. A
// card that failed enrolments left is replaced, whatever their account or provider; one enrolled
// already, or with an enrolment under way, is refused with a line saying why.
// serve answers signature requests, those waiting when it starts included, until SIGTERM or SIGINT,
// or for at most N seconds; it prints "serving" once its subscription is live, and exits 0. When the
// server stops first, it says so on standard error and exits 1: a server started again has other
// ports, which only a new companion finds.
// -h or --help, as the command or in place of an option, prints the usage and exits 0; arguments it
// does not take are refused with the usage on standard error and status 64, before anything is sent.

#include <signal.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>

#include "companion/Companion.h"
#include "companion/CompanionSigner.h"

namespace {

using Options = std::map<std::string, std::string>;

std::atomic<bool> stopRequested{false};

void requestStop(int) { stopRequested = true; }

// The status of refused arguments, as the project's scripts give it.
constexpr int refusedArguments = 64;

void printUsage(std::ostream& out) {
    out << "usage: companion enroll --card C --provider P --account X --ott T [--tx-parent PATH]\n"
           "       companion serve --auth VALUE [--policy approve|cancel|deny] [--max-seconds N]\n"
           "       companion -h|--help\n";
}

// Says why the arguments are refused, then prints the usage, on standard error.
int refuse(const std::string& reason) {
    std::cerr << "companion: " << reason << "\n";
    printUsage(std::cerr);
    return refusedArguments;
}

bool isHelp(const std::string& word) { return word == "-h" || word == "--help"; }

// -h or --help as the command or where an option's name comes, not as an option's value.
bool asksForHelp(int argc, char** argv) {
    if (argc > 1 && isHelp(argv[1])) return true;
    for (int i = 2; i < argc; i += 2)
        if (isHelp(argv[i])) return true;
    return false;
}

// Reads the options after the command into `options`: why they are refused, or nothing when each is
// known, has its value, and the required ones are there.
std::string readOptions(int argc, char** argv, const std::set<std::string>& required,
                        const std::set<std::string>& optional, Options& options) {
    for (int i = 2; i < argc; i += 2) {
        const std::string name = argv[i];
        if (required.count(name) == 0 && optional.count(name) == 0)
            return (name.rfind('-', 0) == 0 ? "unknown option " : "not an option: ") + name;
        if (i + 1 == argc) return name + " needs a value";
        options[name] = argv[i + 1];
    }
    for (const std::string& name : required)
        if (options.count(name) == 0) return name + " is missing";
    return {};
}

// The whole number of seconds that the text is, at most 2^32 - 1 (136 years), which the clock can
// still add to its present time; nothing when it is anything else.
std::optional<std::chrono::seconds> secondsIn(const std::string& text) {
    std::uint32_t seconds = 0;
    const char* const end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, seconds);
    if (error != std::errc() || stop != end) return std::nullopt;
    return std::chrono::seconds(seconds);
}

int enroll(Options& options) {
    Companion companion;
    const auto finished = companion.enroll(options["--card"], options["--provider"], options["--account"],
                                           options["--ott"], options["--tx-parent"]);
    if (!finished) {
        std::cerr << "companion: the transaction could not be placed or did not finish\n";
        return 1;
    }
    std::cout << finished->dump() << std::endl;
    return finished->value("state", "") == "done" ? 0 : 1;
}

int serve(Options& options) {
    static const std::map<std::string, CompanionSigner::Policy> policies{
        {"approve", CompanionSigner::Policy::Approve},
        {"cancel", CompanionSigner::Policy::Cancel},
        {"deny", CompanionSigner::Policy::Deny}};
    const auto policy = policies.find(options.count("--policy") ? options["--policy"] : "approve");
    if (policy == policies.end()) return refuse("unknown policy " + options["--policy"]);
    std::chrono::seconds limit = std::chrono::hours(24 * 365);
    if (options.count("--max-seconds")) {
        const auto seconds = secondsIn(options["--max-seconds"]);
        if (!seconds)
            return refuse("--max-seconds takes a whole number of seconds, not \"" + options["--max-seconds"] +
                          "\"");
        limit = *seconds;
    }
    struct sigaction action {};
    action.sa_handler = requestStop;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);

    Companion companion;
    CompanionSigner signer(companion, options["--auth"], policy->second);
    std::cout << "serving" << std::endl;
    if (signer.serve(std::chrono::steady_clock::now() + limit, stopRequested) ==
        CompanionSigner::Ending::ServerStopped) {
        std::cerr << "companion: the server stopped; start companion serve again once it runs\n";
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (asksForHelp(argc, argv)) {
        printUsage(std::cout);
        return 0;
    }
    if (argc < 2) return refuse("a command is needed, enroll or serve");
    const std::string command = argv[1];
    if (command != "enroll" && command != "serve")
        return refuse((command.rfind('-', 0) == 0 ? "unknown option " : "unknown command ") + command);
    Options options;
    const std::string refusal =
        command == "enroll" ? readOptions(argc, argv, {"--card", "--provider", "--account", "--ott"},
                                          {"--tx-parent"}, options)
                            : readOptions(argc, argv, {"--auth"}, {"--policy", "--max-seconds"}, options);
    if (!refusal.empty()) return refuse(refusal);
    try {
        return command == "enroll" ? enroll(options) : serve(options);
    } catch (const std::exception& e) {
        std::cerr << "companion: " << e.what() << '\n';
        return 1;
    }
}
