// signature-road-demo [--serve] [TEXT...]
//
// Walks a document (TEXT, the words joined by spaces, or a sentence of its own) through the whole
// road of a signature and prints each step: a stand-in for the remote signing service on loopback,
// the Corvant server configured for it, the companion enrolling an account and approving requests,
// then unmodified programs: pkcs11-tool lists the slot and signs through the PKCS#11 module, openssl
// verifies each signature against the card's certificate. Exit status 0 when every step succeeds.
//
// With --serve it keeps the road up after the companion's first steps and prints the commands with
// which programs of another terminal sign the document through the module, until Ctrl-C.

#include <cstdio>
#include <exception>
#include <iostream>
#include <string>

#include "DemoRoad.h"
#include "serveTheRoad.h"
#include "walkTheRoad.h"

int main(int argc, char** argv) {
    // Each step shows as it happens also when the output goes to a pipe or a file.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const bool serve = argc > 1 && std::string(argv[1]) == "--serve";
    std::string document;
    for (int i = serve ? 2 : 1; i < argc; ++i)
        document += (document.empty() ? "" : " ") + std::string(argv[i]);
    if (document.empty()) document = "A document to be signed through Quillora.";

    std::cout << "The road of a signature\n\n";
    try {
        DemoRoad demo(std::cout);
        return (serve ? serveTheRoad : walkTheRoad)(demo, document, std::cout) ? 0 : 1;
    } catch (const std::exception& failure) {
        std::cerr << "FAILED: " << failure.what() << "\n";
        return 1;
    }
}
