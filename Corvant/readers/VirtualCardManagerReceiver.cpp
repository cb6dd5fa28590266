/*
 * Takes notification texts one at a time and keeps the reader links in line with them.
 * processNotificationImpl parses the text and acts on two cases: the removal of a card, which
 * clears the link of the readers that point to it, and the update of a reader, which calls the
 * owner's card hooks. The notification says what changed but not the new value, so both handlers
 * read the reader from the store under its write lock. They publish their own changes after
 * releasing it.
 */
#include "Corvant/readers/VirtualCardManagerReceiver.h"

#include <Poco/Format.h>

#include <algorithm>
#include <boost/algorithm/string/predicate.hpp>

#include "Corvant/notifications/NodeWriter.h"
#include "Corvant/publisher/PublisherSubsystem.h"
#include "Corvant/store/LDB.h"

namespace {

using json = nlohmann::json;

// A card or reader node itself, as opposed to "/cards", "/readers" or a node below a card.
bool isDirectChild(const std::string& subject, const std::string& family) {
    // The separators decide: "/cards/7" has two and passes, while "/cards" has one and
    // "/cards/7/x" has three.
    return boost::algorithm::starts_with(subject, family) &&
           std::count(subject.begin(), subject.end(), '/') == 2;
}

}  // namespace

VirtualCardManager::Receiver::Receiver(VirtualCardManager* owner)
    : processNotification(this, &Receiver::processNotificationImpl), owner(owner) {}

std::string VirtualCardManager::Receiver::name() const { return owner->name(); }

void VirtualCardManager::Receiver::processNotificationImpl(const std::string& text) {
    Poco::Logger& logger = owner->logger();
    try {
        logger.trace(Poco::format("[%s] Receive processing event: %s", name(), text));
        const json notification = json::parse(text);
        const json& params = notification.at("params");
        const std::string subject = params.at("subject").get<std::string>();
        const std::string kind = params.at("typeOfChange").get<std::string>();
        if (isDirectChild(subject, "/cards") && kind == PublisherSubsystem::PUB_REMOVAL)
            cardRemoved(subject);
        else if (isDirectChild(subject, "/readers") && kind == PublisherSubsystem::PUB_UPDATE)
            readerUpdated(subject);
    } catch (const json::exception& e) {
        logger.error(Poco::format("[%s] Receiver::processNotificationImpl json::exception: %s", name(),
                                  std::string(e.what())));
    } catch (const std::exception& e) {
        logger.error(Poco::format("[%s] Receiver::processNotificationImpl std::exception: %s", name(),
                                  std::string(e.what())));
    }
}

void VirtualCardManager::Receiver::cardRemoved(const std::string& cardPath) {
    owner->logger().debug(Poco::format("[%s] card removed, check ejection from /readers", name()));
    const auto store = owner->getLDB();
    const NodeWriter writer(*store, owner->publish, name(), owner->logger());
    // The list is a copy taken without the guard, so each reader is read afresh under a guard of
    // its own. Other writers get a turn between two readers.
    const auto readers = store->listSubkeys("/readers", 1);
    for (const std::string& readerPath : *readers) {
        bool ejected = false;
        {
            const LDB::WriteGuard guard = store->lockWrites();
            std::string value;
            store->Read(readerPath, value);
            json reader = json::parse(value);
            if (reader.is_object() && reader.contains("card") && reader.at("card") == cardPath) {
                reader.erase("card");
                ejected = writer.write(readerPath, reader.dump());
            }
        }
        // When this update comes back as a notification, readerUpdated finds no link in the reader
        // and calls removeCard.
        if (ejected) writer.publish(readerPath, PublisherSubsystem::PUB_UPDATE);
    }
}

void VirtualCardManager::Receiver::readerUpdated(const std::string& readerPath) {
    const auto store = owner->getLDB();
    const NodeWriter writer(*store, owner->publish, name(), owner->logger());
    bool cleared = false;
    {
        const LDB::WriteGuard guard = store->lockWrites();
        std::string value;
        store->Read(readerPath, value);
        json reader = json::parse(value);
        const std::string cardPath = reader.contains("card") ? reader.at("card").get<std::string>() : "";
        if (cardPath.empty()) {
            owner->removeCard(readerPath);
            return;
        }
        std::string cardText;
        // If the card node is missing, cardText stays empty and json::parse throws.
        // processNotificationImpl logs that, and both the reader and startupInsert stay as they
        // are.
        store->Read(cardPath, cardText);
        const json card = json::parse(cardText);
        // A card the start-up body has just inserted is not inserted again.
        const bool insertedAtStart = owner->startupInsert.exchange(false);
        // The exchange above reads and clears the flag in one step, so it excuses a single update
        // and the next one reaches insertCard again. The order of the tests matters: insertCard
        // runs last, and only for a card with "accountData" that was not inserted at start.
        if (!insertedAtStart && card.contains("accountData") && !owner->insertCard(card, readerPath)) {
            owner->logger().critical(
                Poco::format("[%s] failed to insert card in reader: %s", name(), readerPath));
            reader.erase("card");
            cleared = writer.write(readerPath, reader.dump());
        }
    }
    if (cleared) writer.publish(readerPath, PublisherSubsystem::PUB_UPDATE);
}
