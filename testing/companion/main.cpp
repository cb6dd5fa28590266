// companion enroll --card C --provider P --account X --ott T [--tx-parent PATH]
//
// Brings an account into the running server the way the account holder's application does and
// prints the finished account-data transaction. Exits 0 when it is "done", 1 otherwise.

#include <iostream>
#include <map>
#include <stdexcept>
#include <string>

#include "companion/Companion.h"

namespace {

int usage() {
    std::cerr << "usage: companion enroll --card C --provider P --account X --ott T [--tx-parent PATH]\n";
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || std::string(argv[1]) != "enroll" || argc % 2 != 0) return usage();
    std::map<std::string, std::string> options;
    for (int i = 2; i + 1 < argc; i += 2) options[argv[i]] = argv[i + 1];
    for (const char* required : {"--card", "--provider", "--account", "--ott"})
        if (options.count(required) == 0) return usage();
    for (const auto& [name, value] : options)
        if (name != "--card" && name != "--provider" && name != "--account" && name != "--ott" &&
            name != "--tx-parent")
            return usage();
    try {
        Companion companion;
        const auto finished = companion.enroll(options["--card"], options["--provider"], options["--account"],
                                               options["--ott"], options["--tx-parent"]);
        if (!finished) {
            std::cerr << "companion: the transaction could not be placed or did not finish\n";
            return 1;
        }
        std::cout << finished->dump() << std::endl;
        return finished->value("state", "") == "done" ? 0 : 1;
    } catch (const std::exception& e) {
        std::cerr << "companion: " << e.what() << '\n';
        return 1;
    }
}
