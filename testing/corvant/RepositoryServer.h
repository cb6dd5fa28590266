#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "testing/corvant/ServerProcess.h"
#include "testing/support/ScopedEnvironmentVariable.h"

namespace testsupport {

// The server program for tests of its clients. Its run file lies where a client looks for it,
// "<HOME>/.local/share/quillora/run.toml" with HOME the server's own T/home, and this process's
// HOME points there for the object's lifetime, so a client finds the server as in real use. The
// configuration is the standard one: no connectors, so nothing leaves the machine.
class RepositoryServer {
public:
    // Starts the server and waits for its run file; raises std::runtime_error when it does not
    // appear. Each of `settings` ("key = value") replaces the standard line of its key.
    explicit RepositoryServer(const std::vector<std::string>& settings = {});
    RepositoryServer(const RepositoryServer&) = delete;
    RepositoryServer& operator=(const RepositoryServer&) = delete;

    std::filesystem::path runFile() const;
    ServerProcess& process();

private:
    ServerProcess _process;
    ScopedEnvironmentVariable _home;
};

}  // namespace testsupport
