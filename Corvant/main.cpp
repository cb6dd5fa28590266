#include <Poco/AutoPtr.h>
#include <Poco/Exception.h>
#include <Poco/Util/Application.h>

#include <csignal>
#include <exception>
#include <iostream>

#include "Corvant/Corvant.h"
#include "Corvant/TerminationSignals.h"

int main(int argc, char** argv) {
    // A TLS peer that closes early must fail that one request, not end the server.
    std::signal(SIGPIPE, SIG_IGN);
    // A log file at the file size limit must lose the line, not end the server.
    std::signal(SIGXFSZ, SIG_IGN);
    try {
        // Before any thread starts, so that every thread inherits the mask and a termination
        // signal is only ever taken by the main thread's wait.
        TerminationSignals::block();
        Poco::AutoPtr<Corvant> application(new Corvant);
        return application->run(argc, argv);
    } catch (const Poco::Exception& error) {
        std::cerr << error.displayText() << std::endl;
    } catch (const std::exception& error) {
        std::cerr << error.what() << std::endl;
    }
    return Poco::Util::Application::EXIT_SOFTWARE;
}
