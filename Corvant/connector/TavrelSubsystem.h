#pragma once

#include <Poco/ActiveMethod.h>
#include <Poco/ActiveResult.h>
#include <Poco/Logger.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/URI.h>
#include <Poco/Util/Application.h>
#include <Poco/Util/Subsystem.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "Corvant/notifications/PooledActivity.h"
#include "Corvant/publisher/PublishFunction.h"

class ConnectorHandlers;
struct ConnectorContext;
class LDB;
class RepoClient;
class ServiceSessionFactory;

// Ties one provider of the remote signing service to the node store. At start it creates the
// base nodes and its provider node; while the server runs, its connector thread handles every
// change notification, one at a time, in arrival order.
class TavrelSubsystem : public Poco::Util::Subsystem {
public:
    class Connector;

    // Works in the store and announces its changes through publish.
    TavrelSubsystem(std::shared_ptr<LDB> store, PublishFunction publish);
    ~TavrelSubsystem() override;

    const char* name() const override;
    // The key prefix of the provider's configuration.
    virtual std::string getName() const;
    // The last element of the provider node path.
    virtual std::string getRepoName() const;
    virtual void setRepoName(const std::string& repoName);

    // Starts the receive loop.
    void start();
    // Ends the receive loop and waits for it.
    void stop();
    // True once the start-up body has ended, for as long as the receive loop runs.
    bool is_available() const;

    std::shared_ptr<LDB> getLDB() const;
    // "/providers/" followed by the repository name.
    std::string getRepoPath() const;
    // The application's logger while the receive loop is meant to run, else "empty logger".
    Poco::Logger& logger() const;
    // A new session to the service address, through the system proxy; the caller sets its time-out.
    // Raises Poco::IllegalStateException before `initialize`.
    std::shared_ptr<Poco::Net::HTTPClientSession> getHTTPSession();

    void refreshQuilloraInfo();

    // What the remote-service work needs of this connector: its store, publisher, logger, service
    // address, sessions and polling settings. Valid after `initialize`.
    ConnectorContext remoteContext();
    // Whether a failed sign transaction also marks its signature requests "error".
    bool getPropagateTransactionError() const { return propagateTransactionError; }

    // Replaces the handlers of the connector's work. Called before `initialize`.
    void setHandlers(std::shared_ptr<ConnectorHandlers> replacement);
    ConnectorHandlers& handlers() const;

protected:
    // Takes the application's logger, configures the provider, connects the subscription, and
    // starts the start-up body and the receive loop. Errors leave it as exceptions.
    void initialize(Poco::Util::Application& app) override;
    // Ends the receive loop and drops the queued notifications, then waits for the start-up body
    // and for the notification in hand. Raises nothing.
    void uninitialize() override;

private:
    // The whole of `uninitialize`; harmless when repeated.
    void shutdown() noexcept;
    // Cancels the subscription and waits until the receive loop has returned.
    void endReceiveLoop();
    // Creates the base nodes and the provider node where missing, then refreshes the provider.
    void initTavrelImpl();
    void runActivity();
    // Writes "{}" at the path and announces its creation, unless a node is there already.
    void createIfMissing(const std::string& path);

    const std::shared_ptr<LDB> store;
    const PublishFunction publish;
    Poco::Logger* applicationLogger = &Poco::Logger::root();
    std::atomic<bool> available{false};
    std::shared_ptr<Connector> connector;
    Poco::ActiveMethod<void, void, TavrelSubsystem> initTavrel;
    std::optional<Poco::ActiveResult<void>> initTavrelResult;
    std::unique_ptr<RepoClient> repoClient;
    PooledActivity activity;
    Poco::URI uri;
    std::unique_ptr<ServiceSessionFactory> sessions;
    std::uint16_t delayFirst = 3000;
    std::uint16_t delayNext = 1000;
    bool propagateTransactionError = false;
    std::shared_ptr<ConnectorHandlers> handlerObject;
};
