#include "Corvant/Corvant.h"

#include <Poco/AutoPtr.h>
#include <Poco/Format.h>
#include <Poco/StringTokenizer.h>
#include <Poco/TemporaryFile.h>
#include <Poco/Util/HelpFormatter.h>
#include <Poco/Util/Option.h>
#include <sys/stat.h>

#include <chrono>
#include <iostream>
#include <set>

#include "Corvant/OrderedStart.h"
#include "Corvant/RunFile.h"
#include "Corvant/TerminationSignals.h"
#include "Corvant/connection/ServerConnection.h"
#include "Corvant/connector/TavrelConfigurator.h"
#include "Corvant/connector/TavrelNamedSubsystem.h"
#include "Corvant/connector/TavrelSubsystem.h"
#include "Corvant/logging/useDroppingFileChannels.h"
#include "Corvant/methods/CommandDispatcher.h"
#include "Corvant/methods/handleRequest.h"
#include "Corvant/prepareLogFile.h"
#include "Corvant/prepareServerFolder.h"
#include "Corvant/publisher/PublisherSubsystem.h"
#include "Corvant/readers/VirtualCardManager.h"
#include "Corvant/store/LevelDBConfigurator.h"
#include "Corvant/store/LevelDBSubsystem.h"
#include "Corvant/store/TextConvert.h"
#include "Corvant/tavrel/SessionTimeouts.h"

const std::string _timestamp = __DATE__ " " __TIME__;

namespace {
constexpr std::chrono::milliseconds availabilityPoll{100};
}  // namespace

int Corvant::run() {
    const int result = ServerApplication::run();
    // The framework takes a failed start-up for a bad configuration (exit 78) and only logs it.
    if (_startUpError) std::rethrow_exception(_startUpError);
    return result;
}

void Corvant::initialize(Poco::Util::Application& self) {
    // Before anything is created: the store holds authorisation tokens, and every directory and file
    // of the server is for its own user only. Here rather than at the program's entry, because
    // "--daemon" detaches the process before this, and the framework then sets a umask of its own
    // (027) that would leave them readable to the group.
    ::umask(077);
    try {
        prepare();
    } catch (...) {
        // Told once, by the program's entry: the framework would tell it on the console too, with
        // a stop of subsystems that never started, since the log is not open yet.
        _startUpError = std::current_exception();
        return;
    }
    _prepared = true;
    try {
        startUp(self);
    } catch (...) {
        _startUpError = std::current_exception();
        throw;
    }
}

void Corvant::prepare() {
    loadConfiguration();
    useDroppingFileChannels(config());

    const std::string logPathKey = "logging.channels.c1.path";
    config().setString(logPathKey, TextConvert::makeUTF8String(config().getString(logPathKey)));
    applyTestServiceTimeout();

    // Every folder the server writes in is checked, and made where missing, before it writes
    // anything: the log first, which opens as the subsystems start.
    prepareLogFile(config().getString(logPathKey));
    const Poco::Path data = dataDirectory();
    prepareServerFolder("data", data.toString());
    _runFile.emplace(runFileDirectory(data));
    LevelDBConfigurator store;
    store.configure(&config());
    _storeFolder = store.getDBPath();
    prepareServerFolder("store", _storeFolder);
}

void Corvant::startUp(Poco::Util::Application& self) {
    addServerSubsystems();

    _ports = getFreePort();
    // The application's own layer outranks the configuration files: configured ports are ignored.
    config().setInt("Corvant.port", _ports.first);
    config().setInt("publisher.port", _ports.second);

    ServerApplication::initialize(self);
    if (_subsystemFailure->happened()) {
        // The subsystems after the one that failed never started; stop the ones before it, the
        // connectors and the card manager before the publisher and the store, so that no thread
        // of theirs is left using what stops or goes away after them.
        ServerApplication::uninitialize();
        _subsystemFailure->rethrow();
    }
}

void Corvant::uninitialize() {
    if (!_prepared) return;
    logger().information("[Corvant] Stopping subsystems ...");
    ServerApplication::uninitialize();
}

void Corvant::defineOptions(Poco::Util::OptionSet& options) {
    Application::defineOptions(options);
    setUnixOptions(false);
    options.addOption(Poco::Util::Option("help", "h", "display help information on command line arguments")
                          .required(false)
                          .repeatable(false));
}

void Corvant::handleOption(const std::string& name, const std::string& value) {
    ServerApplication::handleOption(name, value);
    if (name == "help") _helpRequested = true;
}

void Corvant::displayHelp() {
    // The formatter writes options in the Unix style ("-h, --help") on Unix whatever its setting,
    // and those words are no options of the server: it writes the rest, and the options follow in
    // the slash style that the server takes.
    const Poco::Util::OptionSet none;
    Poco::Util::HelpFormatter helpFormatter(none);
    helpFormatter.setCommand(commandName());
    helpFormatter.setUsage("OPTIONS");
    helpFormatter.setHeader("Velmora.");
    helpFormatter.format(std::cout);
    for (const Poco::Util::Option& option : options()) {
        if (!option.shortName().empty()) std::cout << '/' << option.shortName() << ", ";
        std::cout << '/' << option.fullName() << "  " << option.description() << '\n';
    }
}

int Corvant::main(const std::vector<std::string>&) {
    if (_startUpError) return EXIT_SOFTWARE;
    if (_helpRequested) {
        displayHelp();
        return EXIT_OK;
    }
    serve();
    uninitialize();
    return EXIT_OK;
}

void Corvant::serve() {
    // Declared in this order so that, on every way out, the connection thread is joined (the reply
    // under way sent) before the dispatcher stops, and both before the subsystems stop.
    CommandDispatcher dispatcher(_store, _publish, logger());
    const int port = config().getInt("Corvant.port", _ports.first);
    logger().information(Poco::format("Initializing Velmora on port: %d", port));
    ServerConnection connection(
        port, [&dispatcher](const std::string& request) { return handleRequest(dispatcher, request); },
        logger());
    _reservedPorts.reset();
    connection.start();

    if (waitUntilAvailable(connection)) {
        _runFile->write(RunFile::content(config().getString("system.pid"), _ports.first, _ports.second));
        logger().debug(Poco::format("LockFile created: %s", _runFile->path()));
        Poco::TemporaryFile::registerForDeletion(_runFile->path());
        TerminationSignals::wait();
    }
    logger().information("Uninitializing Velmora ...");
}

bool Corvant::waitUntilAvailable(const ServerConnection& connection) {
    const auto pollUntil = [](const auto& available) {
        while (!available()) {
            if (TerminationSignals::waitFor(availabilityPoll)) return false;
        }
        return true;
    };
    for (const auto& subsystem : subsystems()) {
        const auto* connector = dynamic_cast<const TavrelSubsystem*>(subsystem.get());
        if (connector != nullptr && !pollUntil([connector] { return connector->is_available(); }))
            return false;
    }
    return pollUntil([&connection] { return connection.is_available(); });
}

std::pair<std::uint16_t, std::uint16_t> Corvant::getFreePort() {
    _reservedPorts.emplace();
    return _reservedPorts->ports();
}

void Corvant::applyTestServiceTimeout() const {
    const std::string key = "test.serviceTimeout";
    if (!config().hasProperty(key)) return;
    const Poco::Timespan timeout(static_cast<Poco::Timespan::TimeDiff>(config().getInt(key)) *
                                 Poco::Timespan::MILLISECONDS);
    SessionTimeouts::set(timeout, timeout);
}

Poco::Path Corvant::dataDirectory() const {
    Poco::Path directory(TextConvert::makeUTF8String(config().getString("system.dataHomeDir")));
    directory.makeDirectory();
    directory.pushDirectory("Halvenor");
    directory.pushDirectory("Quillora");
    return directory;
}

Poco::Path Corvant::runFileDirectory(const Poco::Path& dataDirectory) const {
    if (!config().hasProperty("application.lockFileLocation")) return dataDirectory;
    return Poco::Path(config().getString("application.lockFileLocation")).makeDirectory();
}

template <class S, class... Args>
void Corvant::addInOrder(Args&&... args) {
    addSubsystem(new OrderedStart<S>(_subsystemFailure, std::forward<Args>(args)...));
}

void Corvant::addServerSubsystems() {
    Poco::AutoPtr<LevelDBSubsystem> store(
        new OrderedStart<LevelDBSubsystem>(_subsystemFailure, _storeFolder));
    Poco::AutoPtr<PublisherSubsystem> publisher(new OrderedStart<PublisherSubsystem>(_subsystemFailure));
    _store = store->getLDB();
    _publish = publisher->publishFunction();
    addSubsystem(store.duplicate());
    addSubsystem(publisher.duplicate());
    addInOrder<VirtualCardManager>(_store, _publish);
    addConnectors();
}

void Corvant::addConnectors() {
    const std::string providersKey = "repository.quilloras";
    if (!config().hasProperty(providersKey)) {
        addInOrder<TavrelSubsystem>(_store, _publish);
        return;
    }
    // Two connectors on one provider node would spend each one-time token twice.
    std::set<std::string> repoNames;
    const Poco::StringTokenizer providers(
        config().getString(providersKey), ",",
        Poco::StringTokenizer::TOK_TRIM | Poco::StringTokenizer::TOK_IGNORE_EMPTY);
    for (const std::string& provider : providers) {
        TavrelConfigurator configurator(provider);
        configurator.configure(&config());
        if (!configurator.active || configurator.protocol != "default") continue;
        if (!repoNames.insert(configurator.name).second) {
            logger().error(Poco::format("[Corvant] repository name %s already used, connector %s not added",
                                        configurator.name, provider));
            continue;
        }
        addInOrder<TavrelNamedSubsystem>(provider, _store, _publish);
    }
}
