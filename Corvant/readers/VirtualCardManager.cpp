/*
 * Keeps the reader nodes of the store in step with their cards, in two stages. initialize starts
 * the start-up body on another thread, where it creates missing reader nodes and checks each
 * linked card. A second later the receive loop begins to hand notifications to the receiver, which
 * reacts to later changes. Both stages share the startupInsert flag and the store's write lock.
 * shutdown, reached from uninitialize or the destructor, waits for both while the members they use
 * still exist.
 */
#include "Corvant/readers/VirtualCardManager.h"

#include <Poco/Format.h>

#include <chrono>
#include <thread>
#include <utility>

#include "Corvant/connector/TavrelConfigurator.h"
#include "Corvant/notifications/NodeWriter.h"
#include "Corvant/notifications/NotificationLoop.h"
#include "Corvant/publisher/PublisherSubsystem.h"
#include "Corvant/readers/VirtualCardManagerReceiver.h"
#include "Corvant/store/LDB.h"
#include "RepoClient/RepoClient.h"

using json = nlohmann::json;

const std::string VirtualCardManager::sname = "Quillora Virtual Card Manager";
const std::string VirtualCardManager::quilloraReaderPrefix = "Halvenor Quillora Virtual Reader ";

VirtualCardManager::VirtualCardManager(std::shared_ptr<LDB> store, PublishFunction publish)
    : store(std::move(store)),
      publish(std::move(publish)),
      initVCD(this, &VirtualCardManager::initVCDImpl),
      receiver(std::make_shared<Receiver>(this)),
      activity([this] { runActivity(); }),
      readersWatch([this] { runReadersWatchActivity(); }) {}

// Returns at once when uninitialize has already run shutdown. When called from here,
// ejectVirtualCards resolves to this class's version even if a subclass overrides it, because the
// subclass part is already destroyed.
VirtualCardManager::~VirtualCardManager() { shutdown(); }

const char* VirtualCardManager::name() const { return sname.c_str(); }

std::shared_ptr<LDB> VirtualCardManager::getLDB() const { return store; }

Poco::Logger& VirtualCardManager::logger() const { return *applicationLogger; }

std::vector<std::string> VirtualCardManager::listReaders() const { return {quilloraReaderPrefix + "0"}; }

bool VirtualCardManager::insertCard(const json&, const std::string&) { return true; }

bool VirtualCardManager::removeCard(const std::string&) { return true; }

void VirtualCardManager::ejectVirtualCards() {}

void VirtualCardManager::initialize(Poco::Util::Application& app) {
    applicationLogger = &app.logger();
    TavrelConfigurator configurator;
    configurator.configure(&app.config());
    // The client has to exist before activity.start(), because runActivity dereferences it without
    // a test.
    client = std::make_unique<RepoClient>(
        configurator.serverPort, configurator.publisherPort, RepoClient::Limits(),
        [this](const std::string& why) { logger().error(Poco::format("[%s] %s", sname, why)); });
    initVCDResult = initVCD();
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    activity.start();
    readersWatch.start();
}

void VirtualCardManager::uninitialize() { shutdown(); }

void VirtualCardManager::shutdown() noexcept {
    if (stopped) return;
    stopped = true;
    try {
        activity.stop();
        readersWatch.stop();
        ejectVirtualCards();
        // The receive loop runs with the client's cancel flag, so the client is cancelled before
        // the wait for that loop. client is null when initialize did not get as far as making it.
        if (client) client->cancel();
        activity.wait();
        readersWatch.wait();
        // Nothing new is taken on once the stop has begun. The start-up body and the notification
        // in hand write the store and publish: both close after this subsystem.
        receiver->cancel();
        if (initVCDResult) initVCDResult->wait();
        receiver->stopDispatching();
    } catch (...) {
        // Stopping goes on with the other subsystems whatever happens here.
    }
}

void VirtualCardManager::initVCDImpl() {
    try {
        const NodeWriter writer(*store, publish, sname, logger());
        {
            // The test and the write share one guard, so a node that another thread creates in
            // between is not overwritten. A store write under the guard locks the same mutex
            // again, which a recursive mutex allows.
            const LDB::WriteGuard guard = store->lockWrites();
            if (!store->Exists("/readers")) writer.write("/readers", "");
        }
        for (const std::string& reader : listReaders()) {
            logger().debug(Poco::format("[%s] readers detected: %s", sname, reader));
            const std::string path = Poco::format("/readers/%s", reader);
            const LDB::WriteGuard guard = store->lockWrites();
            if (!store->Exists(path)) writer.write(path, Poco::format("{\"name\":\"%s\"}", reader));
        }
        // Lists what the store holds, not what listReaders names, so other reader nodes in the
        // store are checked too. An exception for one reader, such as a value that is not JSON,
        // ends the pass for the rest.
        const auto readers = store->listSubkeys("/readers", 1);
        for (const std::string& readerPath : *readers) {
            logger().debug(Poco::format("[%s] processing readers: %s", sname, readerPath));
            if (checkReaderAtStart(writer, readerPath))
                writer.publish(readerPath, PublisherSubsystem::PUB_UPDATE);
        }
    } catch (const std::exception& e) {
        logger().critical(Poco::format("[%s] %s", sname, std::string(e.what())));
    }
    logger().debug(Poco::format("[%s] readers checked", sname));
}

bool VirtualCardManager::checkReaderAtStart(const NodeWriter& writer, const std::string& readerPath) {
    // The guard lasts until the return, so the link cannot change between the reads and the write;
    // the caller publishes after it is released.
    const LDB::WriteGuard guard = store->lockWrites();
    std::string value;
    store->Read(readerPath, value);
    json reader = json::parse(value);
    if (!reader.is_object() || !reader.contains("card")) return false;
    const std::string cardPath = reader.at("card").get<std::string>();
    if (!store->Exists(cardPath)) {
        logger().debug(Poco::format("[%s] removing non existing card [%s] from reader [%s]", sname, cardPath,
                                    readerPath));
        reader.erase("card");
        return writer.write(readerPath, reader.dump());
    }
    std::string cardText;
    store->Read(cardPath, cardText);
    const json card = json::parse(cardText);
    if (!card.is_object() || !card.contains("accountData")) return false;
    if (insertCard(card, readerPath)) {
        // Set before the caller publishes the update: readerUpdated takes the flag when that
        // notification arrives and does not insert the card a second time.
        startupInsert = true;
        return true;
    }
    logger().critical(Poco::format("[%s] failed to insert card in reader: %s", sname, readerPath));
    reader.erase("card");
    return writer.write(readerPath, reader.dump());
}

void VirtualCardManager::runActivity() {
    const NotificationLoop loop(sname, [this]() -> Poco::Logger& { return logger(); });
    // The weak pointer keeps the handler from prolonging the receiver's life; once the receiver is
    // gone, lock() gives null and the notification is dropped.
    const std::weak_ptr<Receiver> target = receiver;
    loop.run(client->getSubscriber(), client->cancelFlag(), [target](const std::string& notification) {
        if (const auto live = target.lock()) live->processNotification(notification);
    });
    logger().debug(Poco::format("[%s] communication activity stopped.", sname));
}

void VirtualCardManager::runReadersWatchActivity() {
    logger().debug(Poco::format("[%s] ReadersWatchActivity started. ", sname));
    logger().debug(Poco::format("[%s] ReadersWatchActivity stopped.", sname));
}
