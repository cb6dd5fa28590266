#pragma once

#include <Poco/Path.h>
#include <Poco/Util/OptionSet.h>
#include <Poco/Util/ServerApplication.h>

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Corvant/RunFile.h"
#include "Corvant/StartUpFailure.h"
#include "Corvant/connection/PortReservation.h"
#include "Corvant/publisher/PublishFunction.h"

class LDB;
class ServerConnection;

// The build's date and time, "<date> <time>" as the compiler gives them.
extern const std::string _timestamp;

// The server program: reads its configuration, picks its two loopback ports, starts the store and
// the publisher, answers requests, writes the run file once it answers, and stops in order on a
// termination signal or a "shutdown" request.
class Corvant : public Poco::Util::ServerApplication {
public:
    using Poco::Util::ServerApplication::run;

protected:
    // Runs the framework's start-up, main and stop; an error of the start-up leaves it, for the
    // program entry to report.
    int run() override;
    void initialize(Poco::Util::Application& self) override;
    void uninitialize() override;
    void defineOptions(Poco::Util::OptionSet& options) override;
    void handleOption(const std::string& name, const std::string& value) override;
    int main(const std::vector<std::string>& args) override;

    void displayHelp();

private:
    // The first start-up steps of initialize, before anything is written: reads the configuration and
    // checks, or makes, every folder that the server writes in, and its log file.
    void prepare();
    // The start-up steps of initialize after those.
    void startUp(Poco::Util::Application& self);
    // Tests shorten every session to the remote service with "test.serviceTimeout" (milliseconds), so
    // that a service that never answers costs them little; real runs leave the key out.
    void applyTestServiceTimeout() const;
    // "system.dataHomeDir" joined with "Halvenor" and "Quillora" as path components.
    Poco::Path dataDirectory() const;
    // "application.lockFileLocation", or the data directory when that key is absent.
    Poco::Path runFileDirectory(const Poco::Path& dataDirectory) const;
    // Two free loopback ports (request, publisher), kept reserved until the request socket listens.
    std::pair<std::uint16_t, std::uint16_t> getFreePort();
    // Adds the server's own subsystems, in the order they are started: the store and the publisher
    // first, then the parts that use them, each handed the store and the publish function.
    void addServerSubsystems();
    // Adds a server subsystem of class S made from the arguments, started in order.
    template <class S, class... Args>
    void addInOrder(Args&&... args);
    // One connector per active "default" provider of "repository.quilloras", or the default
    // connector when that key is absent; a provider whose repository name is taken gets none.
    void addConnectors();
    // Polls every 100 ms until each connector, in the order added, and then the connection are
    // available; false when a termination signal came first.
    bool waitUntilAvailable(const ServerConnection& connection);
    // Serves requests until a termination signal, with the run file published once they are answered.
    void serve();

    std::pair<std::int32_t, std::int32_t> _ports{0, 0};
    // Held from the probe until the request socket listens.
    std::optional<PortReservation> _reservedPorts;
    std::optional<RunFile> _runFile;
    // The store's folder, made and checked before the store opens there.
    std::string _storeFolder;
    std::shared_ptr<LDB> _store;
    PublishFunction _publish;
    bool _helpRequested = false;
    // Whether the first start-up steps passed. A start-up that ends in them has started no subsystem,
    // so there is nothing to stop, and no log to say so in: Poco configures logging as it starts the
    // subsystems.
    bool _prepared = false;
    std::exception_ptr _startUpError;
    const std::shared_ptr<StartUpFailure> _subsystemFailure = std::make_shared<StartUpFailure>();
};
