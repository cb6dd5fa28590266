/*
 * Sets up one provider's connector, feeds it change notifications and takes it down again.
 * initialize reads the settings and creates the repository client, then launches two things side
 * by side: the start-up body, which creates missing nodes, and the receive loop. The loop only
 * passes each notification's text to the connector, whose own thread does the work and calls back
 * here for the store, the logger and the handlers. Shutdown goes in the same direction as the
 * data: first the loop, then the connector's queue, then the work still in hand.
 */
#include "Corvant/connector/TavrelSubsystem.h"

#include <Poco/Exception.h>
#include <Poco/Format.h>
#include <Poco/Net/IPAddress.h>

#include <utility>

#include "Corvant/connector/ConnectorContext.h"
#include "Corvant/connector/ConnectorHandlers.h"
#include "Corvant/connector/TavrelConfigurator.h"
#include "Corvant/connector/TavrelSubsystemConnector.h"
#include "Corvant/notifications/NodeWriter.h"
#include "Corvant/notifications/NotificationLoop.h"
#include "Corvant/publisher/PublisherSubsystem.h"
#include "Corvant/tavrel/ServiceSessionFactory.h"
#include "Corvant/tavrel/withoutUserInfo.h"
#include "RepoClient/RepoClient.h"

namespace {

bool isLoopbackHost(const std::string& host) {
    Poco::Net::IPAddress address;
    return host == "localhost" || (Poco::Net::IPAddress::tryParse(host, address) && address.isLoopback());
}

// Tokens travel in every request: a plain http address off this machine sends them in the clear.
void warnWithoutTls(Poco::Logger& logger, const std::string& subsystem, const Poco::URI& address) {
    if (address.getScheme() != "http" || isLoopbackHost(address.getHost())) return;
    logger.warning(
        Poco::format("[%s] service address without TLS: %s", subsystem, withoutUserInfo(address.toString())));
}

}  // namespace

TavrelSubsystem::TavrelSubsystem(std::shared_ptr<LDB> store, PublishFunction publish)
    : store(std::move(store)),
      publish(std::move(publish)),
      connector(std::make_shared<Connector>(this)),
      initTavrel(this, &TavrelSubsystem::initTavrelImpl),
      activity([this] { runActivity(); }),
      handlerObject(std::make_shared<ConnectorHandlers>()) {}

TavrelSubsystem::~TavrelSubsystem() { shutdown(); }

const char* TavrelSubsystem::name() const { return "Quillora Tavrel Connector Subsystem"; }

std::string TavrelSubsystem::getName() const { return "tavrel"; }

std::string TavrelSubsystem::getRepoName() const { return "Tavrel"; }

void TavrelSubsystem::setRepoName(const std::string&) {}

void TavrelSubsystem::start() { activity.start(); }

void TavrelSubsystem::stop() {
    endReceiveLoop();
    activity.stop();
}

void TavrelSubsystem::endReceiveLoop() {
    // The cancel has to come before the wait, because the loop runs until its flag is raised.
    // There is no client before initialize, and then nothing to cancel.
    if (repoClient) repoClient->cancel();
    activity.wait();
}

bool TavrelSubsystem::is_available() const { return available && activity.isRunning(); }

std::shared_ptr<LDB> TavrelSubsystem::getLDB() const { return store; }

std::string TavrelSubsystem::getRepoPath() const { return "/providers/" + getRepoName(); }

Poco::Logger& TavrelSubsystem::logger() const {
    // The pointer starts at the root logger, so it can be used even before initialize has stored
    // the application's.
    if (!activity.isStopped()) return *applicationLogger;
    return Poco::Logger::get("empty logger");
}

std::shared_ptr<Poco::Net::HTTPClientSession> TavrelSubsystem::getHTTPSession() {
    if (!sessions) throw Poco::IllegalStateException("no service address before initialize");
    return sessions->getHTTPSession(logger());
}

void TavrelSubsystem::refreshQuilloraInfo() { handlerObject->refreshQuilloraInfo(*this); }

ConnectorContext TavrelSubsystem::remoteContext() {
    PollSettings polling;
    polling.firstPause = std::chrono::milliseconds(delayFirst);
    polling.nextPause = std::chrono::milliseconds(delayNext);
    // Raised first thing when the subsystem stops, while the work in hand is still awaited.
    polling.stopping = [this] { return repoClient && repoClient->cancelFlag().load(); };
    // The callbacks capture this subsystem, so neither the context nor a copy of it may be used
    // after the subsystem is gone.
    return {logger(), name(), getRepoName(), uri, store, publish, [this] { return getHTTPSession(); },
            polling};
}

void TavrelSubsystem::setHandlers(std::shared_ptr<ConnectorHandlers> replacement) {
    handlerObject = std::move(replacement);
}

ConnectorHandlers& TavrelSubsystem::handlers() const { return *handlerObject; }

void TavrelSubsystem::initialize(Poco::Util::Application& app) {
    applicationLogger = &app.logger();
    TavrelConfigurator configurator(getName());
    configurator.configure(&app.config());
    // This has to precede the launch of the start-up body and the loop: both build the provider
    // path from this name, for example "/providers/Tavrel".
    setRepoName(configurator.name);
    propagateTransactionError = configurator.propagateTransactionError;
    const auto refused = [this](const std::string& why) {
        logger().error(Poco::format("[%s] %s", std::string(name()), why));
    };
    repoClient = std::make_unique<RepoClient>(configurator.serverPort, configurator.publisherPort,
                                              RepoClient::Limits(), refused);
    uri = configurator.uri;
    sessions = std::make_unique<ServiceSessionFactory>(uri, name(), app.config());
    delayFirst = configurator.delayFirst;
    delayNext = configurator.delayNext;
    warnWithoutTls(app.logger(), name(), uri);
    // The body runs on another thread and may use the address, sessions and delays at once, so
    // they are all set above. The result is kept for shutdown to wait on.
    initTavrelResult = initTavrel();
    start();
}

void TavrelSubsystem::uninitialize() { shutdown(); }

void TavrelSubsystem::shutdown() noexcept {
    try {
        // Nothing new is taken on once the stop has begun.
        endReceiveLoop();
        connector->cancel();
        logger().debug(Poco::format("[%s] queued notifications dropped.", std::string(name())));
        // The start-up body and the notification in hand write the store and publish: both close
        // after this subsystem. The activity counts as stopped only then, so their lines reach the log.
        if (initTavrelResult) initTavrelResult->wait();
        connector->stopDispatching();
        activity.stop();
    } catch (...) {
        // Stopping goes on with the other subsystems whatever happens here.
    }
}

void TavrelSubsystem::initTavrelImpl() {
    try {
        // The parents are created before the provider node, which lies below "/providers".
        for (const std::string path : {"/providers", "/cards", "/readers"}) createIfMissing(path);
        createIfMissing(getRepoPath());
        refreshQuilloraInfo();
    } catch (const Poco::Exception& e) {
        logger().critical(Poco::format("[%s] initTavrelImpl: %s", std::string(name()), e.displayText()));
    } catch (const std::exception& e) {
        logger().critical(
            Poco::format("[%s] initTavrelImpl: %s", std::string(name()), std::string(e.what())));
    }
    // This is reached after a logged failure as well: it says that the start-up body has ended,
    // not that every node exists.
    available = true;
}

void TavrelSubsystem::createIfMissing(const std::string& path) {
    const NodeWriter writer(*store, publish, name(), logger());
    {
        // One lock spans the check and the write, so another writer that takes it cannot create
        // the node in between and have it replaced by "{}". The block ends before the
        // announcement, so the lock is not held while publishing.
        const LDB::WriteGuard guard = store->lockWrites();
        if (store->Exists(path) || !writer.write(path, "{}")) return;
    }
    writer.publish(path, PublisherSubsystem::PUB_CREATION);
}

void TavrelSubsystem::runActivity() {
    // The logger is passed as a callback because the right one changes once the activity counts as
    // stopped.
    const NotificationLoop loop(name(), [this]() -> Poco::Logger& { return logger(); });
    // A weak reference keeps the loop from prolonging the connector's life; a notification that
    // arrives after its end is dropped.
    const std::weak_ptr<Connector> target = connector;
    loop.run(repoClient->getSubscriber(), repoClient->cancelFlag(),
             [target](const std::string& notification) {
                 if (const auto live = target.lock()) live->processNotification(notification);
             });
    logger().debug(Poco::format("[%s] activity stopped.", std::string(name())));
}
