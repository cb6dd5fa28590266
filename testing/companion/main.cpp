// companion enroll --card C --provider P --account X --ott T [--tx-parent PATH]
// companion serve --auth "<header value>" [--policy approve|cancel|deny] [--max-seconds N]
//
// enroll brings an account into the running server the way the account holder's application does
// and prints the finished account-data transaction; it exits 0 when it is "done", 1 otherwise. A
// card that failed enrolments left is replaced, whatever their account or provider; one enrolled
// already, or with an enrolment under way, is refused with a line saying why.
// serve answers signature requests, those waiting when it starts included, until SIGTERM or SIGINT,
// or for at most N seconds; it prints "serving" once its subscription is live, and exits 0. When the
// server stops first, it says so on standard error and exits 1: a server started again has other
// ports, which only a new companion finds.

#include <signal.h>

#include <atomic>
#include <chrono>
#include <iostream>
#include <map>
#include <set>
#include <stdexcept>
#include <string>

#include "companion/Companion.h"
#include "companion/CompanionSigner.h"

namespace {

using Options = std::map<std::string, std::string>;

std::atomic<bool> stopRequested{false};

void requestStop(int) { stopRequested = true; }

int usage() {
    std::cerr << "usage: companion enroll --card C --provider P --account X --ott T [--tx-parent PATH]\n"
                 "       companion serve --auth VALUE [--policy approve|cancel|deny] [--max-seconds N]\n";
    return 1;
}

// The options after the command, when each is known and the required ones are there.
bool readOptions(int argc, char** argv, const std::set<std::string>& required,
                 const std::set<std::string>& optional, Options& options) {
    if (argc % 2 != 0) return false;
    for (int i = 2; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        if (required.count(name) == 0 && optional.count(name) == 0) return false;
        options[name] = argv[i + 1];
    }
    for (const std::string& name : required)
        if (options.count(name) == 0) return false;
    return true;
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
    if (policy == policies.end()) return usage();
    const auto limit = options.count("--max-seconds")
                           ? std::chrono::seconds(std::stoul(options["--max-seconds"]))
                           : std::chrono::hours(24 * 365);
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
    if (argc < 2) return usage();
    const std::string command = argv[1];
    Options options;
    try {
        if (command == "enroll" &&
            readOptions(argc, argv, {"--card", "--provider", "--account", "--ott"}, {"--tx-parent"}, options))
            return enroll(options);
        if (command == "serve" && readOptions(argc, argv, {"--auth"}, {"--policy", "--max-seconds"}, options))
            return serve(options);
    } catch (const std::exception& e) {
        std::cerr << "companion: " << e.what() << '\n';
        return 1;
    }
    return usage();
}
