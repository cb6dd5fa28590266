#pragma once

#include <Poco/ActiveMethod.h>
#include <Poco/ActiveResult.h>
#include <Poco/Logger.h>
#include <Poco/Util/Application.h>
#include <Poco/Util/Subsystem.h>

#include <atomic>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "Corvant/notifications/PooledActivity.h"
#include "Corvant/publisher/PublishFunction.h"

class LDB;
class NodeWriter;
class RepoClient;

// Keeps the virtual readers of the node tree: makes sure "/readers" and one node per reader exist,
// drops links to cards that are gone at start, and clears the link of a reader whose card node is
// removed while the server runs.
class VirtualCardManager : public Poco::Util::Subsystem {
public:
    class Receiver;

    static const std::string sname;
    static const std::string quilloraReaderPrefix;

    // Keeps the reader nodes of the store and announces their changes through publish.
    VirtualCardManager(std::shared_ptr<LDB> store, PublishFunction publish);
    ~VirtualCardManager() override;

    const char* name() const override;

    std::shared_ptr<LDB> getLDB() const;
    // The application's logger once initialize has begun.
    Poco::Logger& logger() const;
    // The names of the virtual readers.
    std::vector<std::string> listReaders() const;

    // A virtual card needs nothing done to insert, remove or eject it; each hook reports success.
    virtual bool insertCard(const nlohmann::json& card, const std::string& readerPath);
    virtual bool removeCard(const std::string& readerPath);
    virtual void ejectVirtualCards();

protected:
    // Takes the application's logger, connects the subscription, starts the start-up body and, a second
    // later, the receive loop.
    void initialize(Poco::Util::Application& app) override;
    // Ends the receive loop and drops the queued notifications, then waits for the start-up body
    // and for the notification in hand. Raises nothing.
    void uninitialize() override;

private:
    void initVCDImpl();
    // Drops a link to a card that is gone, or inserts the linked card; true when the reader's
    // change is to be announced.
    bool checkReaderAtStart(const NodeWriter& writer, const std::string& readerPath);
    void runActivity();
    void runReadersWatchActivity();
    void shutdown() noexcept;

    const std::shared_ptr<LDB> store;
    const PublishFunction publish;
    Poco::Logger* applicationLogger = &Poco::Logger::root();
    Poco::ActiveMethod<void, void, VirtualCardManager> initVCD;
    std::optional<Poco::ActiveResult<void>> initVCDResult;
    std::shared_ptr<Receiver> receiver;
    PooledActivity activity;
    PooledActivity readersWatch;
    std::unique_ptr<RepoClient> client;
    // Set when the start-up body has inserted a card, so the next reader update does not again.
    std::atomic<bool> startupInsert{false};
    bool stopped = false;
};
