// signature-road-demo walk|serve [TEXT]
//
// scripts/run.sh runs it with the mode and the text that its own options and words choose (see
// scripts/run.sh --help).
//
// walk: walks a document (TEXT, or a sentence of its own when TEXT is missing or empty) through the
// whole road of a signature and prints each step: a stand-in for the remote signing service on
// loopback, the Corvant server configured for it, the companion enrolling an account and approving
// requests, then unmodified programs: pkcs11-tool lists the slot and signs through the PKCS#11
// module, openssl verifies each signature against the card's certificate. Exit status 0 when every
// step succeeds.
//
// serve: keeps the road up after the companion's first steps and prints the commands with which
// programs of another terminal sign the document through the module, until Ctrl-C.
//
// Anything else is refused with exit status 64.

#include <cstdio>
#include <exception>
#include <iostream>
#include <string>

#include "DemoRoad.h"
#include "serveTheRoad.h"
#include "testing/support/InterruptCleanup.h"
#include "walkTheRoad.h"

int main(int argc, char** argv) {
    // Ctrl-C, SIGTERM and a hang-up of its terminal end the demo from here on, also where it
    // inherited the first two ignored as a background job, and take along whatever it starts.
    testsupport::InterruptCleanup::instance();
    // Each step shows as it happens also when the output goes to a pipe or a file.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const std::string mode = argc > 1 ? argv[1] : "";
    if (argc > 3 || (mode != "walk" && mode != "serve")) {
        std::cerr << "usage: signature-road-demo walk|serve [TEXT]\n"
                     "scripts/run.sh runs it; scripts/run.sh --help says how.\n";
        return 64;
    }
    std::string document = argc > 2 ? argv[2] : "";
    if (document.empty()) document = "A document to be signed through Quillora.";

    std::cout << "The road of a signature\n\n";
    try {
        DemoRoad demo(std::cout);
        return (mode == "serve" ? serveTheRoad : walkTheRoad)(demo, document, std::cout) ? 0 : 1;
    } catch (const std::exception& failure) {
        std::cerr << "FAILED: " << failure.what() << "\n";
        return 1;
    }
}
