// fake-signing-service [--scenario FILE] [--tls CERT KEY]
// Prints "PORT <n>" once it listens on 127.0.0.1 and serves until SIGTERM or SIGINT.

#include <csignal>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "FakeSigningService.h"
#include "Scenario.h"

int main(int argc, char** argv) {
    std::optional<std::string> scenarioFile;
    std::optional<fake::FakeSigningService::Tls> tls;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--scenario" && i + 1 < argc) {
            scenarioFile = argv[++i];
        } else if (arg == "--tls" && i + 2 < argc) {
            tls = fake::FakeSigningService::Tls{argv[i + 1], argv[i + 2]};
            i += 2;
        } else {
            std::cerr << "usage: fake-signing-service [--scenario FILE] [--tls CERT KEY]\n";
            return 64;
        }
    }

    std::signal(SIGPIPE, SIG_IGN);  // a client that went away must not end the service
    // Block the stop signals before any thread starts, so that only sigwait below receives them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    try {
        fake::FakeSigningService service(tls);
        if (scenarioFile) {
            std::ifstream in(*scenarioFile);
            fake::Scenario().load(nlohmann::json::parse(in), service.model());
        }
        std::cout << "PORT " << service.port() << std::endl;
        int received = 0;
        sigwait(&stopSignals, &received);
        service.stop();
    } catch (const std::exception& e) {
        std::cerr << "fake-signing-service: " << e.what() << '\n';
        return 1;
    }
    return 0;
}
